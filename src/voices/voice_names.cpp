/*
 * Turns voice short names and locale codes into names for people to read. Locales are split at
 * dashes, and subtags of a plausible shape are looked up in ICU; where ICU has no name, the
 * English lookups fall back to the code itself. The ICU objects are kept per language in one
 * shared table behind a mutex. Subtag checks use plain ASCII tests, while the public lowercase
 * handles full Unicode.
 */
#include "voices/voice_names.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uldnames.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/trim.hpp"

namespace narrafon {
namespace {

// Unlike the <cctype> functions, these ignore the C locale and accept negative char values, such
// as UTF-8 bytes where char is signed.
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_letter(char c) { return ascii_lower(c) || ascii_upper(c); }

std::string ascii_lowercase(std::string s) {
  for (char& c : s)
    if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string ascii_uppercase(std::string s) {
  for (char& c : s)
    if (ascii_lower(c)) c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Empty pieces are kept: "a--b" gives "a", "" and "b", and an empty string gives one empty part.
// The result therefore has at least one element.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool script_subtag(const std::string& part) {
  return part.size() == 4 && std::all_of(part.begin(), part.end(), ascii_letter);
}

// What a language subtag can be: 2-3 or 5-8 letters.
bool language_subtag(const std::string& code) {
  const std::size_t n = code.size();
  return ((n >= 2 && n <= 3) || (n >= 5 && n <= 8)) && std::all_of(code.begin(), code.end(), ascii_letter);
}

// And a region subtag: two letters or three digits.
bool region_subtag(const std::string& code) {
  if (code.size() == 2) return std::all_of(code.begin(), code.end(), ascii_letter);
  if (code.size() == 3) return std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  return false;
}

std::optional<std::string> region_part(std::string_view locale) {
  const std::vector<std::string> parts = split(locale, '-');
  // A script subtag pushes the region one place on: "sr-Latn-RS" takes index 2, "en-US" index 1,
  // and "sr-Latn" has no region. The part is returned unchecked, so callers test it with
  // region_subtag.
  const std::size_t at = parts.size() >= 2 && script_subtag(parts[1]) ? 2 : 1;
  if (parts.size() <= at || parts[at].empty()) return std::nullopt;
  return parts[at];
}

std::string to_utf8(const UChar* text, int32_t length) {
  // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for two units),
  // so this is enough, with one byte for the terminator.
  std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, text, length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One display-names object per language the names are given in; ICU's
// objects are not safe to share between threads, so lookups are serialised.
struct Namers {
  // Guards the map and also the use of the objects in it.
  std::mutex lock;
  std::map<std::string, ULocaleDisplayNames*> by_language;
  ~Namers() {
    for (auto& [_, names] : by_language)
      if (names) uldn_close(names);
  }
};

Namers& namers() {
  static Namers instance;
  return instance;
}

// The caller must hold the lock, and keep holding it while using the returned pointer. The mutex
// is not recursive, so it cannot be taken again here.
ULocaleDisplayNames* namer_locked(const std::string& in_language) {
  auto& all = namers().by_language;
  auto it = all.find(in_language);
  if (it != all.end()) return it->second;
  UErrorCode status = U_ZERO_ERROR;
  UDisplayContext contexts[] = {UDISPCTX_DIALECT_NAMES, UDISPCTX_LENGTH_FULL, UDISPCTX_NO_SUBSTITUTE};
  ULocaleDisplayNames* names = uldn_openForContext(in_language.c_str(), contexts, 3, &status);
  if (U_FAILURE(status)) names = nullptr;
  // A failed open is stored as null too, so it is not tried again for that language; the
  // destructor skips those entries.
  all.emplace(in_language, names);
  return names;
}

enum class NameKind { Language, Script, Region };

// The name ICU has for a subtag in `in_language`; empty when it has none.
std::string subtag_name(const std::string& in_language, NameKind kind, const std::string& subtag) {
  std::lock_guard guard(namers().lock);
  ULocaleDisplayNames* names = namer_locked(in_language);
  if (!names) return {};
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = 0;
  switch (kind) {
    case NameKind::Language:
      n = uldn_localeDisplayName(names, subtag.c_str(), buffer, 256, &status);
      break;
    case NameKind::Script:
      n = uldn_scriptDisplayName(names, subtag.c_str(), buffer, 256, &status);
      break;
    case NameKind::Region:
      n = uldn_regionDisplayName(names, subtag.c_str(), buffer, 256, &status);
      break;
  }
  // A name longer than the buffer sets an overflow error and counts as no name. The default
  // warning means ICU fell back to data of another locale, so that text is not in the language
  // asked for.
  if (U_FAILURE(status) || n <= 0 || status == U_USING_DEFAULT_WARNING) return {};
  return to_utf8(buffer, n);
}

}  // namespace

std::string lowercase(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so the result does not depend on the system's
  // language, as with the Turkish dotless i.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return ascii_lowercase(std::string(s));
  // Lowercasing can lengthen text: U+0130 grows from two bytes to three. If ICU still fails, only
  // ASCII letters are lowered.
  std::string out(s.size() * 3 + 4, '\0');
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return ascii_lowercase(std::string(s));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string display_name(std::string_view short_name) {
  // "en-US-AvaMultilingualNeural" becomes "AvaMultilingualNeural", loses "Neural", then
  // "Multilingual", and ends as "Ava (Multilingual)". Parts after the third are joined again, so
  // "zh-CN-liaoning-XiaobeiNeural" gives "liaoning-Xiaobei".
  const std::vector<std::string> parts = split(short_name, '-');
  std::string base(short_name);
  if (parts.size() >= 3) {
    base = parts[2];
    for (std::size_t i = 3; i < parts.size(); ++i) base += "-" + parts[i];
  }
  if (base.size() >= 6 && ascii_lowercase(base.substr(base.size() - 6)) == "neural") base.resize(base.size() - 6);
  // ASCII lowering keeps the length, so the offset found in the lowered copy is valid in base; the
  // Unicode lowercase could shift it.
  const std::size_t multi = ascii_lowercase(base).find("multilingual");
  const bool multilingual = multi != std::string::npos;
  if (multilingual) base.erase(multi, 12);
  std::string spaced;
  for (std::size_t i = 0; i < base.size(); ++i) {
    spaced += base[i];
    // Splits joined words where a small letter meets a capital: "XiaoXiao" becomes "Xiao Xiao".
    // Runs of capitals stay together.
    if (ascii_lower(base[i]) && i + 1 < base.size() && ascii_upper(base[i + 1])) spaced += ' ';
  }
  base = std::string(trim_white_space(spaced));
  if (multilingual) return base + " (Multilingual)";
  // "en-US-Neural" has nothing left after the suffix is cut, so the full short name is shown
  // instead.
  return base.empty() ? std::string(short_name) : base;
}

std::string language_code(std::string_view locale) {
  return std::string(locale.substr(0, locale.find('-')));
}

std::string language_name(std::string_view locale) {
  const std::string code = language_code(locale);
  if (!language_subtag(code)) return code;
  std::string name = subtag_name("en", NameKind::Language, ascii_lowercase(code));
  return name.empty() ? code : name;
}

std::optional<std::string> script_name(std::string_view locale) {
  const std::vector<std::string> parts = split(locale, '-');
  if (parts.size() < 2 || !script_subtag(parts[1])) return std::nullopt;
  std::string key = ascii_lowercase(parts[1]);
  // Gives the title case of script codes ("LATN" becomes "Latn"), which the comparisons below rely
  // on. script_subtag has ensured that the first character is a letter.
  key[0] = static_cast<char>(key[0] - 'a' + 'A');
  // ICU's English names are long ("Unified Canadian Aboriginal
  // Syllabics"); the catalogue's two scripts read better short.
  if (key == "Cans") return "Syllabics";
  if (key == "Latn") return "Latin";
  std::string name = subtag_name("en", NameKind::Script, key);
  return name.empty() ? parts[1] : name;
}

std::optional<std::string> region_name(std::string_view locale) {
  std::optional<std::string> part = region_part(locale);
  if (!part) return std::nullopt;
  // A part that is not shaped like a region is returned as written, without asking ICU.
  if (!region_subtag(*part)) return part;
  std::string name = subtag_name("en", NameKind::Region, ascii_uppercase(*part));
  return name.empty() ? part : name;
}

std::string native_names(std::string_view locale) {
  const std::string code = language_code(locale);
  if (!language_subtag(code)) return {};
  // The language's own code also picks the language of the answer: "de-AT" gives "Deutsch
  // Österreich". Names ICU lacks are left out rather than replaced by codes, so the result can be
  // empty.
  const std::string in = ascii_lowercase(code);
  std::string out = subtag_name(in, NameKind::Language, in);
  const std::optional<std::string> region = region_part(locale);
  if (region && region_subtag(*region)) {
    const std::string place = subtag_name(in, NameKind::Region, ascii_uppercase(*region));
    if (!place.empty()) out += (out.empty() ? "" : " ") + place;
  }
  return out;
}

}  // namespace narrafon
