// Voice rules both front ends use: names, the preview sentence (which keys
// the preview cache), what counts as a voice list, and the voice search.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

#include "base/app.hpp"
#include "support.hpp"
#include "voices/samples.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_names.hpp"

using namespace narrafon;
using narrafon::test::slurp;

namespace {

// EVP_Digest hashes the whole text in one call and sets length to the digest size, 32 bytes for
// SHA-256, so the result is 64 lowercase hex digits.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first, so a byte 0x4e becomes "4e". Both indexes stay within 0 to 15
    // because the digest bytes are unsigned.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// search_voices answers with positions in the list it was given, so the lookup must use that same
// list. The set folds several voices of one locale into one entry.
std::set<std::string> locales_found(const std::string& query) {
  std::set<std::string> found;
  for (std::size_t i : search_voices(builtin_voices(), query))
    found.insert(builtin_voices()[i]["locale"].get<std::string>());
  return found;
}

}  // namespace

TEST(VoiceRules, NamesAndSentencesOfTheCaseTable) {
  const json table = json::parse(slurp(test::source_dir() / "tests/fixtures/voice_rules.json"));
  for (const auto& c : table["displayName"]) EXPECT_EQ(display_name(c[0].get<std::string>()), c[1]);
  for (const auto& c : table["sampleSentence"])
    EXPECT_EQ(sample_sentence(c[0].get<std::string>(), c[1].get<std::string>()), c[2]);
  for (const auto& c : table["names"]) {
    const std::string locale = c[0];
    EXPECT_EQ(language_name(locale), c[1]) << locale;
    const auto region = region_name(locale);
    // A locale without a region is written as null in the table, so an empty result is turned into
    // JSON null before comparing.
    EXPECT_EQ(region ? json(*region) : json(nullptr), c[2]) << locale;
  }
}

// Every cached preview is named after its sentence: a sentence that moved
// by one byte would make every voice's preview again. The digest is of the
// sentences the previews in users' caches were made from.
TEST(VoiceRules, SampleSentencesOfTheCatalogueAreUnchanged) {
  std::string all;
  for (const auto& v : builtin_voices()) {
    const std::string short_name = v["shortName"];
    // The tab and newline keep the name and sentence of each voice apart in the hashed text.
    // Catalogue order counts too: adding, removing or moving a voice changes the digest even when
    // no sentence changed.
    all += short_name + "\t" + sample_sentence(short_name, v["locale"].get<std::string>()) + "\n";
  }
  EXPECT_EQ(sha256_hex(all), "4ebd0763c39ff53d12d39c9ff7c0f5bfd1b0ec8fca692600e3bd579f7731273f");
}

TEST(VoiceRules, AVoiceListIsAllVoicesOrRefusedWhole) {
  const json good = json::parse(R"([{"name":"N","shortName":"en-US-AriaNeural","gender":"Female","locale":"en-US"}])");
  EXPECT_NO_THROW(check_voice_list(good));
  EXPECT_NO_THROW(check_voice_list(json::array()));
  // In the third case the first entry is complete and only the second lacks "gender", which shows
  // that one bad entry refuses the whole list.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {R"({"voices":[]})", "The voice list is not a JSON array."},
      {R"("text")", "The voice list is not a JSON array."},
      {R"([{"name":"N","shortName":"S","gender":"Female","locale":"en-US"},{"name":"N","shortName":"S","locale":"en-US"}])",
       "The voice list holds an entry that is not a voice."},
      {R"([{"name":"N","shortName":"S","gender":1,"locale":"en-US"}])",
       "The voice list holds an entry that is not a voice."},
      {R"([null])", "The voice list holds an entry that is not a voice."},
  };
  for (const auto& [text, message] : bad) {
    try {
      check_voice_list(json::parse(text));
      // Reached only when the check accepts the bad list; without it, a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << text;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

TEST(VoiceRules, SearchFindsNamesLanguagesAndRegionsInAnyCase) {
  const json& all = builtin_voices();
  EXPECT_EQ(search_voices(all, "").size(), all.size());
  EXPECT_EQ(search_voices(all, " MULTILINGUAL ").size(), 12u);
  EXPECT_EQ(search_voices(all, "neural").size(), all.size());
  const auto hiu = search_voices(all, "hiu gaai");
  // Must stop the test here, since hiu[0] below needs a result to read.
  ASSERT_EQ(hiu.size(), 1u);
  EXPECT_EQ(all[hiu[0]]["shortName"], "zh-HK-HiuGaaiNeural");

  std::size_t english = 0;
  // rfind with position 0 tests the prefix only, and each match adds 1.
  for (const auto& v : all) english += v["locale"].get<std::string>().rfind("en-", 0) == 0;
  EXPECT_EQ(search_voices(all, "english").size(), english);

  // The sets are compared whole, so an extra locale fails as much as a missing one. "kenya"
  // crosses languages, "syllabics" picks one of the two scripts "inuktitut" finds, and
  // "ÖSTERREICH" needs case folding beyond ASCII.
  const std::vector<std::pair<const char*, std::set<std::string>>> places = {
      {"Deutsch", {"de-AT", "de-CH", "de-DE"}},
      {"österreich", {"de-AT"}},
      {"ÖSTERREICH", {"de-AT"}},
      {"kenya", {"en-KE", "sw-KE"}},
      {"inuktitut", {"iu-Cans-CA", "iu-Latn-CA"}},
      {"syllabics", {"iu-Cans-CA"}},
      {"Cymraeg", {"cy-GB"}},
      {"Gaeilge", {"ga-IE"}},
      {"íslenska", {"is-IS"}},
      {"isiZulu", {"zu-ZA"}},
  };
  for (const auto& [query, locales] : places) EXPECT_EQ(locales_found(query), locales) << query;
}
