// What espeak-ng, the offline engine, really makes of each language's own
// text. Where it has no words for a script it names the characters instead,
// in English ("Chinese letter", or pinyin read as English words): its
// phoneme string then switches language, e.g. "_:(en)tS'aIni:z(ja)l'et@".
// Burmese text of a few sentences makes it abort outright.
// The languages and scripts found so are exactly the ones
// data/offline_scripts.json lists, which the core reads to keep such text
// from being spoken offline.
#include <espeak-ng/speak_lib.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "forked.hpp"
#include "json.hpp"
#include "support.hpp"

using narrafon::json;
using narrafon::test::slurp;
using narrafon::test::source_dir;

namespace {

json data_file(const char* name) { return json::parse(slurp(source_dir() / "data" / name)); }

// Ordinary text of a language in a script its sample sentence lacks.
const std::map<std::string, std::string> kMoreText = {
    {"ko", "한국어는 韓國語라고도 씁니다."},  // hanja, still seen in Korean writing
};

// The espeak-ng language a locale is spoken with, as the engine picks it.
std::string espeak_language(const std::string& locale) {
  const std::string lang = locale.substr(0, locale.find('-'));
  if (lang == "zh") return locale.rfind("zh-HK", 0) == 0 ? "yue" : "cmn";
  if (lang == "nb") return "no";
  return lang;
}

// The phonemes espeak-ng makes of `text` with the voice of `language`.
std::string phonemes(const std::string& language, const std::string& text) {
  espeak_VOICE wanted{};
  wanted.languages = language.c_str();
  if (espeak_SetVoiceByProperties(&wanted) != EE_OK) return "(no voice)";
  std::string out;
  const void* p = text.c_str();
  while (p) {
    const char* piece = espeak_TextToPhonemes(&p, espeakCHARS_UTF8, 0);
    if (piece) out += std::string(piece) + " ";
  }
  return out;
}

// Whether espeak-ng fell back to reading the text as another language, or
// did not get through it at all (it aborts on a buffer overflow in longer
// Burmese text); each try runs in a child process of its own for that.
bool falls_back(const std::string& language, const std::string& text) {
  const narrafon::test::Forked child = narrafon::test::forked([&] { return phonemes(language, text); });
  if (!child.finished) return true;
  const std::string& ph = child.out;
  for (std::size_t at = ph.find('('); at != std::string::npos; at = ph.find('(', at + 1)) {
    const auto close = ph.find(')', at);
    if (close == std::string::npos) break;
    const std::string switched = ph.substr(at + 1, close - at - 1);
    if (switched != language && !switched.empty() && std::isalpha(static_cast<unsigned char>(switched[0])))
      return true;
  }
  return false;
}

std::string without_placeholders(std::string s) {
  for (const std::string mark : {"{name}", "{credit}"})
    for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark)) s.erase(at, mark.size());
  return s;
}

// `text` with the code points inside `ranges` taken out.
std::string without_ranges(const std::string& text, const json& ranges) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    bool inside = false;
    for (const json& r : ranges) inside = inside || (cp >= r[0].get<std::uint32_t>() && cp <= r[1].get<std::uint32_t>());
    if (!inside) out += text.substr(i, n);
    i += n;
  }
  return out;
}

}  // namespace

TEST(OfflineSpeech, ScriptsTheOfflineVoicesCannotReadAreExactlyThoseListed) {
  ASSERT_GT(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0), 0);
  const json voices = data_file("voices.json");
  const json samples = data_file("samples.json")["sentences"];
  const auto no_voice = data_file("no_offline_voice.json").get<std::set<std::string>>();
  const json listed = data_file("offline_scripts.json");

  // The list entry, if any, that covers a locale.
  auto entry_for = [&](const std::string& locale) -> const json* {
    for (const json& e : listed)
      for (const json& l : e["locales"]) {
        const std::string key = l.get<std::string>();
        if (locale == key || locale.rfind(key + "-", 0) == 0) return &e;
      }
    return nullptr;
  };

  std::set<std::string> locales;
  for (const json& v : voices) locales.insert(v["locale"].get<std::string>());
  std::size_t checked = 0;
  std::set<std::string> garbled;
  for (const std::string& locale : locales) {
    const std::string lang = locale.substr(0, locale.find('-'));
    if (no_voice.count(lang) || !samples.contains(lang)) continue;
    const std::string language = espeak_language(locale);
    std::vector<std::string> texts = {without_placeholders(samples[lang].get<std::string>())};
    if (auto more = kMoreText.find(lang); more != kMoreText.end()) texts.push_back(more->second);
    ++checked;
    const json* entry = entry_for(locale);
    for (const std::string& text : texts) {
      SCOPED_TRACE(locale + ": " + text);
      if (!falls_back(language, text)) continue;
      garbled.insert(locale);
      // The listed script is the whole cause: without it the text is read.
      ASSERT_NE(entry, nullptr) << "not listed";
      EXPECT_FALSE(falls_back(language, without_ranges(text, (*entry)["ranges"])))
          << without_ranges(text, (*entry)["ranges"]);
    }
    if (entry) EXPECT_TRUE(garbled.count(locale)) << locale << " is listed but its text is read";
  }
  std::string list;
  for (const auto& g : garbled) list += (list.empty() ? "" : ", ") + g;
  std::cout << checked << " locales checked; read as character names: " << list << "\n";
  EXPECT_GT(checked, 100u);
  espeak_Terminate();
}
