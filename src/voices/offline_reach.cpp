/*
 * Decides whether a voice can speak a text without the network, and words the reason when it
 * cannot. offline_gap turns the voice's short name into a locale, tests its language against one
 * embedded JSON list, then tests the text's code points against the script ranges in the other.
 * Both lists are parsed together on first use and only read afterwards. An empty string as the
 * answer means there is no gap.
 */
#include "voices/offline_reach.hpp"

#include <cstdint>

#include "voices/samples.hpp"
#include "voices/voice_names.hpp"

extern const char kNoOfflineVoiceJson[];
extern const char kOfflineScriptsJson[];

namespace narrafon {
namespace {

// A locale matches an entry naming its language ("ja") or a leading part of
// it ("zh-CN" matches "zh-CN-liaoning", not "zh-HK").
bool locale_matches(std::string_view locale, std::string_view entry) {
  if (locale.size() < entry.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(locale[i])) != std::tolower(static_cast<unsigned char>(entry[i])))
      return false;
  // The match must end where a subtag ends: for the entry "zh", "zh-CN" has its dash at index 2
  // and passes, while "zho" fails.
  return locale.size() == entry.size() || locale[entry.size()] == '-';
}

// The next code point of valid UTF-8, or U+FFFD for a stray byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // Covers continuation bytes met as a lead (n is 0) and a sequence cut off by the end. One byte
  // is still consumed, so the caller's loop moves on.
  if (n == 0 || i + n > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload: for E6 BC A2, n is 3 and the mask 0x0F, giving 6, then
  // 0x1BC, then U+6F22.
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return cp;
}

}  // namespace

const json& offline_reach_data() {
  static const json data = {{"noOfflineVoice", json::parse(kNoOfflineVoiceJson)},
                            {"offlineScripts", json::parse(kOfflineScriptsJson)}};
  return data;
}

std::string voice_locale(std::string_view short_name) {
  for (const json& v : builtin_voices())
    if (v.value("shortName", std::string()) == short_name) return v.value("locale", std::string());
  // Cutting at the last dash keeps longer locales whole: "zh-CN-liaoning-XiaobeiNeural" gives
  // "zh-CN-liaoning". A name without a dash comes back unchanged.
  const auto dash = short_name.rfind('-');
  return std::string(dash == std::string_view::npos ? short_name : short_name.substr(0, dash));
}

bool speaks_offline(std::string_view locale) {
  // The comparison below is exact, so the list's codes must be lower case.
  const std::string language = lowercase(language_code(locale));
  for (const json& code : offline_reach_data()["noOfflineVoice"])
    if (code.get<std::string>() == language) return false;
  return true;
}

std::string unreadable_script(std::string_view locale, std::string_view text) {
  // Entries are tried in list order, so the first applicable one with a hit names the script, even
  // if another script occurs earlier in the text.
  for (const json& entry : offline_reach_data()["offlineScripts"]) {
    bool applies = false;
    for (const json& l : entry["locales"]) applies = applies || locale_matches(locale, l.get<std::string>());
    if (!applies) continue;
    const json& ranges = entry["ranges"];
    for (std::size_t i = 0; i < text.size();) {
      const char32_t cp = next_code_point(text, i);
      if (cp < 0x80) continue;
      for (const json& r : ranges)
        if (cp >= r[0].get<std::uint32_t>() && cp <= r[1].get<std::uint32_t>())
          return entry["script"].get<std::string>();
    }
  }
  return "";
}

std::string offline_gap(std::string_view voice, std::string_view text) {
  const std::string locale = voice_locale(voice);
  const std::string who = display_name(voice) + " (" + language_name(locale) + ")";
  if (!speaks_offline(locale)) return who + " speaks only online: there is no offline voice for " + language_name(locale);
  if (const std::string script = unreadable_script(locale, text); !script.empty())
    return who + " speaks only online for this text: the offline voice cannot read " + script;
  return "";
}

}  // namespace narrafon
