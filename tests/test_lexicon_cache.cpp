// Prepared dictionaries kept between jobs: kept while nothing that matching
// reads has changed, prepared anew as soon as anything has, and never more
// than two kept.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "script/lexicon_cache.hpp"

using namespace narrafon;

namespace {

// Checks when shared_prepared_lexicon hands back a preparation it already has and when it makes a
// new one. Comparing the returned pointers shows which of the two happened, and reading a text
// through apply_lexicon shows that the right entries are in it. Preparations outlive a single
// call, so the tests put different tags in the written forms to keep their dictionaries apart. Of
// the two entries here only the second is tied to a language, which lets a test vary the choice by
// voice.
std::vector<LexiconEntry> dictionary(const std::string& tag) {
  LexiconEntry a;
  a.written = "Nginx" + tag;
  a.said = "engine x";
  LexiconEntry b;
  b.written = "SQL" + tag;
  b.said = "sequel";
  b.language = "en";
  return {a, b};
}

std::string spoken(const PreparedLexicon& lexicon, const std::string& text) {
  return apply_lexicon(text, lexicon).text;
}

}  // namespace

TEST(LexiconCache, AnyChangeThatMatchingReadsPreparesAnew) {
  struct Case {
    const char* what;
    std::function<void(LexiconEntry&)> change;
    bool prepared_anew;
    const char* text;  // read with the changed dictionary
    const char* said;
  };
  // Id and note play no part in matching, so changing them must give back the same preparation.
  // The other rows use a text that the old dictionary would read differently, so a stale
  // preparation shows in the result as well as in the pointer.
  const Case cases[] = {
      {"nothing", [](LexiconEntry&) {}, false, "Nginxc1 runs", "engine x runs"},
      {"the id", [](LexiconEntry& e) { e.id = 77; }, false, "Nginxc1 runs", "engine x runs"},
      {"the note", [](LexiconEntry& e) { e.note = "imported"; }, false, "Nginxc1 runs", "engine x runs"},
      {"the written form", [](LexiconEntry& e) { e.written = "Apache"; }, true, "Apache runs", "engine x runs"},
      {"the said form", [](LexiconEntry& e) { e.said = "N G"; }, true, "Nginxc1 runs", "N G runs"},
      {"the case rule", [](LexiconEntry& e) { e.match_case = true; }, true, "nginxc1 runs", "nginxc1 runs"},
      {"the word rule", [](LexiconEntry& e) { e.whole_word = false; }, true, "xNginxc1 runs", "xengine x runs"},
      {"the language", [](LexiconEntry& e) { e.language = "de"; }, true, "Nginxc1 runs", "Nginxc1 runs"},
      {"the switch", [](LexiconEntry& e) { e.enabled = false; }, true, "Nginxc1 runs", "Nginxc1 runs"},
  };
  for (const Case& c : cases) {
    const std::vector<LexiconEntry> before = dictionary("c1");
    const auto first = shared_prepared_lexicon(before, "en-US");
    // Changed as a copy, because the old list is looked up again at the end of the round.
    std::vector<LexiconEntry> after = before;
    c.change(after[0]);
    const auto second = shared_prepared_lexicon(after, "en-US");
    EXPECT_EQ(second != first, c.prepared_anew) << c.what;
    EXPECT_EQ(spoken(*second, c.text), c.said) << c.what;
    // The old dictionary is still as it was.
    EXPECT_EQ(spoken(*shared_prepared_lexicon(before, "en-US"), "Nginxc1 runs"), "engine x runs") << c.what;
  }
}

TEST(LexiconCache, VoicesThatPickTheSameEntriesShareOnePreparation) {
  const std::vector<LexiconEntry> entries = dictionary("v1");
  const auto us = shared_prepared_lexicon(entries, "en-US-AvaNeural");
  EXPECT_EQ(shared_prepared_lexicon(entries, "en-GB-RyanNeural"), us);
  // The "SQL" entry is for English, so a German voice picks only "Nginx" and needs its own
  // preparation, while the American and British voices pick the same two.
  const auto german = shared_prepared_lexicon(entries, "de-DE-KatjaNeural");
  EXPECT_NE(german, us);
  EXPECT_EQ(spoken(*us, "SQLv1 and Nginxv1"), "sequel and engine x");
  EXPECT_EQ(spoken(*german, "SQLv1 and Nginxv1"), "SQLv1 and engine x");
}

TEST(LexiconCache, KeepsTwoDictionaries) {
  const auto a = dictionary("k1"), b = dictionary("k2"), c = dictionary("k3");
  const auto first_a = shared_prepared_lexicon(a, "en-US");
  const auto first_b = shared_prepared_lexicon(b, "en-US");
  // This lookup and the next also count as uses, a first and then b, which makes a the one to go
  // when c arrives.
  EXPECT_EQ(shared_prepared_lexicon(a, "en-US"), first_a);
  EXPECT_EQ(shared_prepared_lexicon(b, "en-US"), first_b);
  shared_prepared_lexicon(c, "en-US");  // a was used longest ago
  // Asked before a on purpose: preparing a again pushes out another dictionary, and b would then
  // be the one used longest ago.
  EXPECT_EQ(shared_prepared_lexicon(b, "en-US"), first_b);
  const auto again_a = shared_prepared_lexicon(a, "en-US");
  EXPECT_NE(again_a, first_a);
  EXPECT_EQ(spoken(*again_a, "Nginxk1"), "engine x");
}

TEST(LexiconCache, JobsAtOnceEachGetTheirOwnDictionary) {
  std::vector<std::vector<LexiconEntry>> dictionaries;
  // Four dictionaries compete for two places, so the threads keep pushing out each other's
  // preparations.
  for (int k = 0; k < 4; ++k) dictionaries.push_back(dictionary("t" + std::to_string(k)));
  // One slot per thread, sized before any of them starts, so they can write their results without
  // a lock.
  std::vector<std::string> wrong(dictionaries.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < dictionaries.size(); ++k)
    threads.emplace_back([&, k] {
      // The second word belongs to the next thread's dictionary, wrapping round so that thread 3
      // reads "Nginxt3 Nginxt0". It must stay as written; a mix-up would change one word or the
      // other.
      const std::string text = "Nginxt" + std::to_string(k) + " Nginxt" + std::to_string((k + 1) % 4);
      const std::string want = "engine x Nginxt" + std::to_string((k + 1) % 4);
      for (int round = 0; round < 200; ++round) {
        const std::string got = spoken(*shared_prepared_lexicon(dictionaries[k], "en-US"), text);
        if (got != want) {
          wrong[k] = got;
          return;
        }
      }
    });
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < wrong.size(); ++k) EXPECT_EQ(wrong[k], "") << "dictionary " << k;
}
