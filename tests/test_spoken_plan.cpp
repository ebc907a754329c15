// The dictionary over a plan's chunks: which chunks change, and the written
// text each one keeps for its subtitles.
#include <gtest/gtest.h>

#include "jobs/spoken_plan.hpp"

using namespace narrafon;

// The chunks go in as the spoken text and are rewritten in place; the written texts and the
// replaced spans are filled in only when some chunk changes.
TEST(SpokenPlan, OnlyChangedChunksChangeAndEveryChunkKeepsItsWrittenText) {
  LexiconEntry nginx;
  nginx.written = "Nginx";
  nginx.said = "engine x";
  const PreparedLexicon lexicon = prepare_lexicon({nginx}, "en-US");
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> spoken;  // empty: nothing changes, nothing is kept twice
  };
  // The rows with NGINX and nginx show that matching ignores case.
  const Case cases[] = {
      {"nothing to replace", {"One.", "Two."}, {}},
      {"the first chunk", {"Nginx runs.", "Two.", "Three."}, {"engine x runs.", "Two.", "Three."}},
      {"a later chunk only", {"One.", "Two.", "It is NGINX."}, {"One.", "Two.", "It is engine x."}},
      {"two chunks apart", {"Nginx.", "Two.", "nginx!"}, {"engine x.", "Two.", "engine x!"}},
  };
  for (const Case& c : cases) {
    SpokenPlan plan;
    plan.spoken = c.chunks;
    apply_plan_lexicon(plan, lexicon);
    if (c.spoken.empty()) {
      EXPECT_EQ(plan.spoken, c.chunks) << c.what;
      EXPECT_TRUE(plan.written.empty()) << c.what;
      EXPECT_TRUE(plan.replaced.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(plan.spoken, c.spoken) << c.what;
    EXPECT_EQ(plan.written, c.chunks) << c.what;
    // The loop below indexes replaced by chunk, so it needs one list for each chunk, changed or
    // not.
    ASSERT_EQ(plan.replaced.size(), c.chunks.size()) << c.what;
    for (std::size_t k = 0; k < c.chunks.size(); ++k) {
      // A chunk has spans exactly when its text changed.
      EXPECT_EQ(plan.replaced[k].empty(), plan.spoken[k] == c.chunks[k]) << c.what << " #" << k;
      // The end of a span is exclusive. In "It is NGINX." the written span is 6 to 11 and the
      // spoken one 6 to 14; only the written length is checked, since its case varies.
      for (const SpanPair& p : plan.replaced[k]) {
        EXPECT_EQ(c.chunks[k].substr(p.written.begin, p.written.end - p.written.begin).size(), 5u) << c.what;
        EXPECT_EQ(plan.spoken[k].substr(p.spoken.begin, p.spoken.end - p.spoken.begin), "engine x") << c.what;
      }
    }
  }
}
