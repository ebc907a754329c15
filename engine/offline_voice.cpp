#include "offline_voice.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "espeak_library.hpp"
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace engine {
namespace {

struct Variant {
  const char* name;
  double speaking_hz;  // middle of the variant's pitch range
};

// Pleasant-sounding variants first; a locale's first voice of a gender gets
// the first entry, its second voice the next, and so on.
constexpr Variant kFemale[] = {{"f1", 170}, {"f3", 190}, {"f2", 181}, {"f4", 171},
                               {"linda", 223}, {"steph", 183}, {"f5", 194}, {"belinda", 223}};
constexpr Variant kMale[] = {{"m1", 92},  {"m3", 101}, {"m2", 101}, {"m6", 100},
                             {"m4", 90},  {"m7", 100}, {"m5", 100}, {"m8", 84}};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// espeak-ng's language tags mapped to the identifier of the voice that
// claims them with the best (lowest) priority.
std::map<std::string, std::pair<int, std::string>> espeak_languages() {
  std::map<std::string, std::pair<int, std::string>> tags;
  const espeak_VOICE** voices = espeak().ListVoices(nullptr);
  for (; voices && *voices; ++voices) {
    const char* p = (*voices)->languages;
    if (!p || !(*voices)->identifier) continue;
    while (*p) {
      const int priority = static_cast<unsigned char>(*p);
      const std::string tag = lower(p + 1);
      auto [it, fresh] = tags.try_emplace(tag, priority, (*voices)->identifier);
      if (!fresh && priority < it->second.first) it->second = {priority, (*voices)->identifier};
      p += std::strlen(p + 1) + 2;
    }
  }
  return tags;
}

// Tags to try for a locale, most specific first.
std::vector<std::string> candidate_tags(const std::string& locale) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t dash = locale.find('-', start);
    parts.push_back(lower(locale.substr(start, dash - start)));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const std::string lang = parts[0];
  std::string region;
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i].size() == 2 || (parts[i].size() == 3 && std::isdigit(static_cast<unsigned char>(parts[i][0]))))
      region = parts[i];

  if (lang == "zh") return {region == "hk" ? "yue" : "cmn"};
  std::vector<std::string> tags;
  if (!region.empty()) tags.push_back(lang + "-" + region);
  // Spanish of the Americas and English of North America and the
  // Philippines are closer to these espeak-ng accents than to the default.
  if (lang == "es" && region != "es") tags.push_back("es-419");
  if (lang == "en" && (region == "ca" || region == "ph")) tags.push_back("en-us");
  if (lang == "nb") tags.push_back("no");
  tags.push_back(lang);
  return tags;
}

}  // namespace

std::string language_display_name(const std::string& code) {
  icu::UnicodeString name;
  icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getEnglish(), name);
  std::string out;
  name.toUTF8String(out);
  return out.empty() ? code : out;
}

OfflineVoice choose_offline_voice(const CatalogueVoice& voice) {
  const auto tags = espeak_languages();
  std::string identifier;
  for (const auto& tag : candidate_tags(voice.locale)) {
    if (auto it = tags.find(tag); it != tags.end()) {
      identifier = it->second.second;
      break;
    }
  }
  if (identifier.empty()) {
    const std::string code = lower(voice.locale.substr(0, voice.locale.find('-')));
    throw std::runtime_error("No offline voice for " + language_display_name(code) + " (" + code +
                             ").");
  }
  const auto& pool = voice.female ? kFemale : kMale;
  const size_t n = std::size(kFemale);
  static_assert(std::size(kFemale) == std::size(kMale));
  const size_t rank = static_cast<size_t>(voice.rank);
  const Variant& variant = pool[rank % n];
  // A locale with more voices than variants reuses them a little higher.
  return {identifier + "+" + variant.name, variant.speaking_hz, static_cast<int>(rank / n) * 6};
}

}  // namespace engine
