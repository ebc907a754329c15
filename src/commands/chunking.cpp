#include "commands/chunking.hpp"

#include <algorithm>
#include <memory>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "commands/commands.hpp"

namespace narrafon {
namespace {

// Lower-case words after which a single full stop does not end a sentence.
constexpr std::string_view kAbbreviations[] = {
    "mr",   "mrs",  "ms",   "dr",     "prof", "sr",   "jr",  "st",  "vs",
    "etc",  "inc",  "ltd",  "co",     "corp", "dept", "gen", "rev", "hon",
    "pres", "gov",  "sen",  "capt",   "sgt",  "lt",   "col", "maj", "messrs",
    "e.g",  "i.e",  "a.m",  "p.m",    "u.s",  "u.k",  "ph.d", "no", "fig",
    "al",   "vol",  "pp",   "approx"};

// Full lower-case mapping never makes a word shorter, so a word longer than
// the longest entry cannot match and need not even be looked at whole.
constexpr std::size_t kLongestAbbreviation = 6;

inline bool is_terminator(char32_t c) { return c == '.' || c == '!' || c == '?'; }

inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The script as code points, decoded once; each invalid sequence becomes
// U+FFFD.
struct CodePoints {
  std::unique_ptr<char32_t[]> data;
  std::size_t size = 0;
};

CodePoints decode(std::string_view text) {
  CodePoints out;
  out.data.reset(new char32_t[text.size()]);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  std::size_t n = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      out.data[n++] = s[i++];
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.data[n++] = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
  }
  out.size = n;
  return out;
}

void append_utf8(std::string& out, const char32_t* begin, const char32_t* end) {
  for (const char32_t* p = begin; p != end; ++p) {
    char32_t c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, c);
      out.append(buf, static_cast<std::size_t>(len));
    }
  }
}

// Whether `word` (the characters before a single full stop) is an initial
// or a listed abbreviation.
bool is_abbreviation(const char32_t* word, std::size_t length) {
  if (length == 0 || length > kLongestAbbreviation) return false;
  std::string lower;
  if (std::all_of(word, word + length, [](char32_t c) { return c < 0x80; })) {
    for (std::size_t i = 0; i < length; ++i) {
      char32_t c = word[i];
      lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
  } else {
    icu::UnicodeString u = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(word), static_cast<int32_t>(length));
    u.toLower(icu::Locale::getRoot());
    if (u.countChar32() == 1)
      return u_hasBinaryProperty(u.char32At(0), UCHAR_ALPHABETIC);
    u.toUTF8String(lower);
  }
  if (length == 1 && lower.size() == 1)
    return u_hasBinaryProperty(static_cast<unsigned char>(lower[0]), UCHAR_ALPHABETIC);
  return std::find(std::begin(kAbbreviations), std::end(kAbbreviations), lower) !=
         std::end(kAbbreviations);
}

// Packs sentences into chunks as they are found, so no sentence list is
// ever held: each sentence is copied straight into its chunk.
class Packer {
 public:
  void add(const char32_t* begin, const char32_t* end) {
    while (begin != end && is_white_space(*begin)) ++begin;
    while (end != begin && is_white_space(end[-1])) --end;
    auto length = static_cast<std::size_t>(end - begin);
    if (length == 0) return;
    if (current_length_ > 0 && current_length_ + 1 + length <= kChunkLimit) {
      current_.push_back(' ');
      current_length_ += 1 + length;
    } else {
      flush();
      current_length_ = length;
    }
    append_utf8(current_, begin, end);
  }

  std::vector<std::string> finish() {
    flush();
    return std::move(chunks_);
  }

 private:
  void flush() {
    if (current_length_ > 0) chunks_.push_back(std::move(current_));
    current_.clear();
    current_length_ = 0;
  }

  std::vector<std::string> chunks_;
  std::string current_;
  std::size_t current_length_ = 0;
};

}  // namespace

std::vector<std::string> chunk_script(std::string_view script) {
  CodePoints text = decode(script);
  const char32_t* cp = text.data.get();
  const std::size_t size = text.size;
  Packer packer;

  std::size_t start = 0;
  std::size_t i = 0;
  while (i < size) {
    if (!is_terminator(cp[i])) {
      ++i;
      continue;
    }
    const std::size_t t = i;
    std::size_t n = t + 1;
    while (n < size && is_terminator(cp[n])) ++n;

    bool exception = false;
    if (n - t == 1 && cp[t] == '.') {
      bool decimal_point = t > 0 && n < size && is_ascii_digit(cp[t - 1]) &&
                           is_ascii_digit(cp[t + 1]);
      if (decimal_point) {
        exception = true;
      } else {
        // The word before the stop, walked back no further than a listed
        // word can be long.
        std::size_t w = t;
        while (w > start && !is_white_space(cp[w - 1]) &&
               t - w <= kLongestAbbreviation)
          --w;
        exception = is_abbreviation(cp + w, t - w);
      }
    }

    bool ends_sentence = !exception && (n == size || is_white_space(cp[n]));
    i = n;
    if (!ends_sentence) continue;
    packer.add(cp + start, cp + n);
    while (i < size && is_white_space(cp[i])) ++i;
    start = i;
  }
  packer.add(cp + start, cp + size);
  return packer.finish();
}

json chunk_text(App&, const json& args) {
  std::string script = arg_string(args, "chunk_text", "script");
  json chunks = json::array();
  for (auto& chunk : chunk_script(script)) chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace narrafon
