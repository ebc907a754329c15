/*
 * Works out the names and sample sentences shown for voices from their short names and locales.
 * Two JSON tables are parsed on first use and kept for the life of the program, as is the ICU
 * handle that supplies language and region names. When ICU fails or has no name, the language and
 * region lookups give back the code itself, so callers get text rather than an error.
 * sample_sentence brings the parts together, filling a template with the voice's display name and
 * a credit.
 */
#include "cli/page_rules.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uldnames.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

// JSON text whose length is not known here, so parsing relies on its closing zero.
extern const char kBuiltinVoicesJson[];
extern const char kSamplesJson[];

namespace narrafon::cli {
namespace {

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Bytes from 0x80 are left alone, so UTF-8 text stays intact.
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

// Full lower-case mapping, locale-independent, as JavaScript's toLowerCase.
std::string unicode_lowercase(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return ascii_lowercase(s);
  // Lower-casing can lengthen UTF-8 text, hence the spare room. Should it still not fit, ICU
  // reports an overflow, which counts as a failure and leads to the ASCII fallback.
  std::string out(s.size() * 3 + 4, '\0');
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                   s.data(), static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return ascii_lowercase(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes one UTF-8 sequence at i; invalid bytes decode as themselves (never
// white space), so trimming stops at them.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 0xE3 >> 4 is 14, so three bytes. A continuation byte
  // fits no pattern and gives 0.
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + static_cast<std::size_t>(n) > s.size()) {
    // A length of 1 keeps the callers' loops moving past a bad or cut-off sequence.
    length = 1;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload. For E3 80 80 it is 0x0F, leaving 3, and two shifts by
  // six bits make 0x3000, an ideographic space.
  char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  length = static_cast<std::size_t>(n);
  return cp;
}

// The characters JavaScript's trim removes, line ends included.
bool js_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The rest of a last-part name after its engine suffix: "neural" at the end
// in any letter case, as /neural$/i.
bool ends_with_ci(const std::string& s, std::string_view suffix) {
  // Without this check the subtraction below would wrap. The suffix must be given in lower case,
  // as only s is converted.
  if (s.size() < suffix.size()) return false;
  return ascii_lowercase(s.substr(s.size() - suffix.size())) == suffix;
}

// Owns the ICU handle, which is null when opening failed, so users test it first. A copy would
// close the same handle twice.
struct DisplayNames {
  ULocaleDisplayNames* names = nullptr;
  DisplayNames() {
    UErrorCode status = U_ZERO_ERROR;
    UDisplayContext contexts[] = {UDISPCTX_DIALECT_NAMES, UDISPCTX_LENGTH_FULL,
                                  UDISPCTX_NO_SUBSTITUTE};
    names = uldn_openForContext("en", contexts, 3, &status);
    if (U_FAILURE(status)) names = nullptr;
  }
  ~DisplayNames() {
    if (names) uldn_close(names);
  }
};

const DisplayNames& display_names() {
  static const DisplayNames instance;
  return instance;
}

std::string to_utf8(const UChar* text, int32_t length) {
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, text, length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// What Intl.DisplayNames accepts as a language subtag: 2-3 or 5-8 letters.
bool language_subtag(const std::string& code) {
  // Four letters are refused, so a script code such as "Latn" does not pass for a language.
  const std::size_t n = code.size();
  return ((n >= 2 && n <= 3) || (n >= 5 && n <= 8)) &&
         std::all_of(code.begin(), code.end(), [](char c) { return ascii_lower(c) || ascii_upper(c); });
}

// And as a region subtag: two letters or three digits.
bool region_subtag(const std::string& code) {
  if (code.size() == 2)
    return std::all_of(code.begin(), code.end(), [](char c) { return ascii_lower(c) || ascii_upper(c); });
  if (code.size() == 3)
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  return false;
}

// Empty parts are kept: "a--b" gives "a", "" and "b". Even an empty string gives one part, so the
// result is never empty.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

const json& builtin_voices() {
  static const json list = json::parse(kBuiltinVoicesJson);
  return list;
}

const json& sample_data() {
  static const json data = json::parse(kSamplesJson);
  return data;
}

std::string js_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 0;
    if (!js_white_space(next_code_point(text, begin, n))) break;
    begin += n;
  }
  // Starting at begin makes text of nothing but white space come out empty. The scan runs forward
  // because characters vary in length; for "  a b " begin is 2 and end finishes at 5, keeping the
  // inner space.
  std::size_t end = begin;
  // The end of the last character that is not white space.
  for (std::size_t i = begin; i < text.size();) {
    std::size_t n = 0;
    bool blank = js_white_space(next_code_point(text, i, n));
    i += n;
    if (!blank) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

// "en-US-AnnaLeeMultilingualNeural" loses its first two parts, then "Neural", then "Multilingual";
// "AnnaLee" is spaced to "Anna Lee" and the result is "Anna Lee (Multilingual)". A name with fewer
// than three parts is used whole.
std::string display_name(const std::string& short_name) {
  const std::vector<std::string> parts = split(short_name, '-');
  std::string base = short_name;
  if (parts.size() >= 3) {
    base = parts[2];
    for (std::size_t i = 3; i < parts.size(); ++i) base += "-" + parts[i];
  }
  if (ends_with_ci(base, "neural")) base.resize(base.size() - 6);
  const std::size_t multi = ascii_lowercase(base).find("multilingual");
  const bool multilingual = multi != std::string::npos;
  if (multilingual) base.erase(multi, 12);
  std::string spaced;
  for (std::size_t i = 0; i < base.size(); ++i) {
    spaced += base[i];
    // A space goes only between a small letter and a capital, so a run of capitals stays together.
    if (ascii_lower(base[i]) && i + 1 < base.size() && ascii_upper(base[i + 1])) spaced += ' ';
  }
  base = js_trim(spaced);
  if (multilingual) return base + " (Multilingual)";
  // When nothing is left, as with "en-US-Neural", the full short name is shown instead.
  return base.empty() ? short_name : base;
}

std::string language_code(const std::string& locale) {
  // Without a dash, find gives npos and the whole locale is returned.
  return locale.substr(0, locale.find('-'));
}

std::string language_name(const std::string& locale) {
  const std::string code = language_code(locale);
  const auto* names = display_names().names;
  if (!names || !language_subtag(code)) return code;
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uldn_localeDisplayName(names, ascii_lowercase(code).c_str(), buffer, 256, &status);
  // The default warning is not a failure to ICU, so it is tested separately; it means no proper
  // name was found.
  if (U_FAILURE(status) || n <= 0 || status == U_USING_DEFAULT_WARNING) return code;
  std::string name = to_utf8(buffer, n);
  return name.empty() ? code : name;
}

// has_region tells the caller whether the locale names a region at all. "zh-Hans-CN" skips the
// script and looks up CN, while "en" sets it to false and returns nothing.
std::string region_name(const std::string& locale, bool& has_region) {
  const std::vector<std::string> parts = split(locale, '-');
  // A script part ("Cans", "Latn") is never a region: the region follows it.
  std::size_t at = 1;
  if (parts.size() >= 2 && parts[1].size() == 4 &&
      std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    at = 2;
  // A locale ending in a dash has an empty last part, which does not count as a region.
  has_region = parts.size() > at && !parts[at].empty();
  if (!has_region) return {};
  const std::string& part = parts[at];
  const auto* names = display_names().names;
  if (!names || !region_subtag(part)) return part;
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uldn_regionDisplayName(names, ascii_uppercase(part).c_str(), buffer, 256, &status);
  if (U_FAILURE(status) || n <= 0 || status == U_USING_DEFAULT_WARNING) return part;
  std::string name = to_utf8(buffer, n);
  return name.empty() ? part : name;
}

std::string sample_sentence(const std::string& short_name, const std::string& locale) {
  const json& data = sample_data();
  // Lower-cased so that "EN-gb" finds the entry under "en".
  const std::string key = unicode_lowercase(language_code(locale));
  const json& credits = data["credits"];
  const json& sentences = data["sentences"];
  const std::string credit = credits.contains(key) ? credits[key].get<std::string>()
                                                   : data["credit"].get<std::string>();
  // The "en" sentence must exist in the data: reading a missing key of a const json object is
  // undefined.
  const std::string& tmpl = sentences.contains(key)
                                ? sentences[key].get_ref<const std::string&>()
                                : sentences["en"].get_ref<const std::string&>();
  const std::string name = display_name(short_name);
  std::string out;
  // One pass over the template, so text put in is not searched again: a name containing "{credit}"
  // would stay as it is. Near the end, compare sees only the bytes left and simply does not match.
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl.compare(i, 6, "{name}") == 0) {
      out += name;
      i += 6;
    } else if (tmpl.compare(i, 8, "{credit}") == 0) {
      out += credit;
      i += 8;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

}  // namespace narrafon::cli
