/*
 * Builds a file name stem from the valid UTF-8 start of a text. Words are gathered without their
 * forbidden bytes and joined by single spaces until a limit is met, then dots and spaces are
 * trimmed from both ends. Multi-byte characters use only bytes from 0x80 up, so the ASCII tests
 * cannot split one.
 */
#include "base/file_names.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace narrafon {
namespace {

constexpr std::size_t kMaxWords = 6;
constexpr std::size_t kMaxBytes = 48;

bool forbidden(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
         c == '<' || c == '>' || c == '|';
}

bool separator(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string file_stem_from_text(std::string_view text, std::string_view fallback) {
  // Only the valid start of the text: a name is never cut inside a character.
  const std::size_t bad = invalid_utf8_offset(text);
  if (bad != std::string_view::npos) text = text.substr(0, bad);

  std::string stem;
  std::size_t words = 0;
  std::size_t i = 0;
  while (i < text.size() && words < kMaxWords) {
    while (i < text.size() && separator(static_cast<unsigned char>(text[i]))) ++i;
    std::string word;
    while (i < text.size() && !separator(static_cast<unsigned char>(text[i]))) {
      const auto c = static_cast<unsigned char>(text[i++]);
      if (!forbidden(c)) word += static_cast<char>(c);
    }
    if (word.empty()) continue;
    const std::size_t grown = stem.size() + (stem.empty() ? 0 : 1) + word.size();
    if (grown > kMaxBytes) {
      // A first word longer than the limit is cut at a character's start.
      if (stem.empty()) {
        // The word is longer than kMaxBytes here, so word[cut] exists. With a three-byte character
        // at offsets 47 to 49, cut steps back from 48 to 47.
        std::size_t cut = kMaxBytes;
        while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
        stem = word.substr(0, cut);
      }
      break;
    }
    if (!stem.empty()) stem += ' ';
    stem += word;
    ++words;
  }
  std::size_t begin = 0;
  while (begin < stem.size() && (stem[begin] == '.' || stem[begin] == ' ')) ++begin;
  std::size_t end = stem.size();
  while (end > begin && (stem[end - 1] == '.' || stem[end - 1] == ' ')) --end;
  stem = stem.substr(begin, end - begin);
  return stem.empty() ? std::string(fallback) : stem;
}

}  // namespace narrafon
