#include "script/chunking.hpp"

#include <algorithm>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/paths.hpp"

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

inline bool is_terminator(uint8_t b) { return b == '.' || b == '!' || b == '?'; }

inline bool is_ascii_digit(uint8_t b) { return b >= '0' && b <= '9'; }

inline bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c);
}

// The script is scanned as UTF-8, each character decoded where the rules
// look at it: terminators and digits are ASCII bytes that never occur
// inside a longer sequence, so positions can be byte offsets while every
// length is still counted in characters. This keeps memory at the size of
// the text instead of four times it, and sentences are copied out as bytes.
// The text must be valid UTF-8.
struct Text {
  const uint8_t* s;
  std::size_t size;

  bool white_space_at(std::size_t i) const {
    if (s[i] < 0x80) return is_white_space(s[i]);
    UChar32 c;
    U8_NEXT_UNSAFE(s, i, c);
    return is_white_space(c);
  }
  std::size_t after_white_space(std::size_t i, std::size_t end) const {
    while (i < end) {
      std::size_t next = i;
      UChar32 c;
      U8_NEXT_UNSAFE(s, next, c);
      if (!is_white_space(c)) break;
      i = next;
    }
    return i;
  }
  std::size_t before_white_space(std::size_t begin, std::size_t i) const {
    while (i > begin) {
      std::size_t prev = i;
      UChar32 c;
      U8_PREV_UNSAFE(s, prev, c);
      if (!is_white_space(c)) break;
      i = prev;
    }
    return i;
  }
  std::size_t characters(std::size_t begin, std::size_t end) const {
    std::size_t n = 0;
    for (std::size_t i = begin; i < end; ++i) n += (s[i] & 0xC0) != 0x80;
    return n;
  }
};

// Whether `word` (the characters before a single full stop, `length` of
// them) is an initial or a listed abbreviation.
bool is_abbreviation(std::string_view word, std::size_t length) {
  if (length == 0 || length > kLongestAbbreviation) return false;
  std::string lower;
  if (word.size() == length) {  // ASCII
    for (char c : word) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    if (length == 1) return u_hasBinaryProperty(static_cast<uint8_t>(lower[0]), UCHAR_ALPHABETIC);
  } else {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    u.toLower(icu::Locale::getRoot());
    if (u.countChar32() == 1) return u_hasBinaryProperty(u.char32At(0), UCHAR_ALPHABETIC);
    u.toUTF8String(lower);
  }
  return std::find(std::begin(kAbbreviations), std::end(kAbbreviations), lower) !=
         std::end(kAbbreviations);
}

// Packs sentences into chunks as they are found, so no sentence list is
// held. A chunk's sentences are remembered as ranges and copied once, into
// a string of the exact size, when the chunk is complete.
class Packer {
 public:
  explicit Packer(const Text& text) : text_(text) {}

  void add(std::size_t begin, std::size_t end) {
    begin = text_.after_white_space(begin, end);
    end = text_.before_white_space(begin, end);
    if (begin == end) return;
    std::size_t length = text_.characters(begin, end);
    if (length_ > 0 && length_ + 1 + length <= kChunkLimit) {
      length_ += 1 + length;
    } else {
      flush();
      length_ = length;
    }
    sentences_.emplace_back(begin, end);
  }

  std::vector<std::string> finish() {
    flush();
    return std::move(chunks_);
  }

 private:
  void flush() {
    if (sentences_.empty()) return;
    std::size_t bytes = sentences_.size() - 1;
    for (auto [b, e] : sentences_) bytes += e - b;
    std::string chunk;
    chunk.reserve(bytes);
    for (auto [b, e] : sentences_) {
      if (!chunk.empty()) chunk.push_back(' ');
      chunk.append(reinterpret_cast<const char*>(text_.s) + b, e - b);
    }
    chunks_.push_back(std::move(chunk));
    sentences_.clear();
    length_ = 0;
  }

  const Text& text_;
  std::vector<std::string> chunks_;
  std::vector<std::pair<std::size_t, std::size_t>> sentences_;
  std::size_t length_ = 0;  // characters in the chunk being packed
};

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> chunk_script(std::string_view script) {
  if (!valid_utf8(script)) return chunk_script(lossy_utf8(script));
  const Text text{reinterpret_cast<const uint8_t*>(script.data()), script.size()};
  const uint8_t* s = text.s;
  const std::size_t size = text.size;
  Packer packer(text);

  std::size_t start = 0;
  std::size_t i = 0;
  while (i < size) {
    if (!is_terminator(s[i])) {
      ++i;
      continue;
    }
    const std::size_t t = i;
    std::size_t n = t + 1;
    while (n < size && is_terminator(s[n])) ++n;

    bool exception = false;
    if (n - t == 1 && s[t] == '.') {
      bool decimal_point = t > 0 && n < size && is_ascii_digit(s[t - 1]) &&
                           is_ascii_digit(s[t + 1]);
      if (decimal_point) {
        exception = true;
      } else {
        // The word before the stop, walked back no further than a listed
        // word can be long.
        std::size_t w = t, length = 0;
        while (w > start && length <= kLongestAbbreviation) {
          std::size_t prev = w;
          UChar32 c;
          U8_PREV_UNSAFE(s, prev, c);
          if (is_white_space(c)) break;
          w = prev;
          ++length;
        }
        exception = is_abbreviation(
            std::string_view(reinterpret_cast<const char*>(s) + w, t - w), length);
      }
    }

    bool ends_sentence = !exception && (n == size || text.white_space_at(n));
    i = n;
    if (!ends_sentence) continue;
    packer.add(start, n);
    i = text.after_white_space(n, size);
    start = i;
  }
  packer.add(start, size);
  return packer.finish();
}


}  // namespace narrafon
