/*
 * Loads and cleans the text to be spoken, and turns espeak-ng's word events into timed words and
 * their JSON. Raw bytes become code points in clean_text; map_words cuts those into tokens, gives
 * each the time of its first event and joins silent ones to a neighbour; words_json rounds the
 * result. Event positions count code points, so map_words needs the very string that was spoken,
 * not a trimmed copy.
 */
#include "words.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

namespace engine {
namespace {

// Uses the Unicode White_Space property, so no-break and ideographic spaces separate words too.
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Scripts written without spaces still break into words after their
// clause punctuation, so subtitles of such text are not one endless word.
bool ends_word(char32_t c) {
  switch (c) {
    case U'\u3001': case U'\u3002': case U'\uFF01': case U'\uFF0C':
    case U'\uFF1A': case U'\uFF1B': case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

struct Token {
  size_t begin = 0, end = 0;  // code point positions, end exclusive
};

// The punctuation that ends a word is consumed before the break, so it stays in that token: five
// code points with U+FF0C third give [0,3) and [3,5). A second mark straight after the first
// becomes a token of its own.
std::vector<Token> split_tokens(std::u32string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size()) break;
    Token t{i, i};
    while (i < text.size() && !is_space(text[i]))
      if (ends_word(text[i++])) break;
    t.end = i;
    tokens.push_back(t);
  }
  return tokens;
}

}  // namespace

std::string read_text_file(const std::string& path) {
  constexpr off_t kMaxBytes = 16 << 20;
  auto fail = [&path](const std::string& why) {
    return std::runtime_error("Cannot read text file " + path + ": " + why + ".");
  };
  // Non-blocking, so a FIFO with no writer cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw fail("not a regular file");
  }
  // This only saves reading a file already known to be too large; the loop below counts the bytes
  // received, as a file can grow meanwhile.
  if (st.st_size > kMaxBytes) {
    ::close(fd);
    throw fail("larger than 16 MB");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw fail(std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxBytes)) {
      ::close(fd);
      throw fail("larger than 16 MB");
    }
  }
  ::close(fd);
  return text;
}

std::u32string clean_text(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Stands unless a branch below accepts a whole sequence. With len still 1, a bad lead byte
    // costs only itself: E2 82 41 gives U+FFFD twice, then 'A'.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(1)) {
      cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
      const char32_t v = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      // Refuses overlong forms and surrogates; E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC and
      // passes.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const char32_t v = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) |
                         ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    i += len;
    const bool control = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') ||
                         (cp >= 0x7F && cp <= 0x9F);
    out.push_back(control ? U' ' : cp);
  }
  return out;
}

// Encodes without checking, so surrogates and values past U+10FFFF must already be gone, as they
// are after clean_text.
std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_blank(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), is_space);
}

std::vector<Word> map_words(std::u32string_view text, const std::vector<WordEvent>& events,
                            double audio_end_ms,
                            const std::function<double(double, double)>& speech_end) {
  const auto tokens = split_tokens(text);
  if (tokens.empty()) return {};

  // First event time of each token, or negative when espeak-ng said nothing for it.
  std::vector<double> start(tokens.size(), -1.0);
  size_t current = 0;
  for (const auto& e : events) {
    const size_t pos = e.text_position > 0 ? static_cast<size_t>(e.text_position - 1) : 0;
    // Finds the last token beginning at or before pos. In "In 1999 - yes" the tokens begin at 0,
    // 3, 8 and 10, so an event at position 4 has pos 3 and lands on "1999".
    auto it = std::upper_bound(tokens.begin(), tokens.end(), pos,
                               [](size_t p, const Token& t) { return p < t.begin; });
    size_t index = it == tokens.begin() ? 0 : static_cast<size_t>(it - tokens.begin()) - 1;
    // A position in the gap after a token belongs to the next one.
    if (pos >= tokens[index].end && index + 1 < tokens.size()) ++index;
    // Events never move backwards through the text.
    index = std::max(index, current);
    current = index;
    // Later events in the same token are ignored; the floor of zero keeps a real start apart from
    // the -1 that marks silence.
    if (start[index] < 0) start[index] = std::max(e.start_ms, 0.0);
  }

  std::vector<Word> words;
  std::string pending;  // unspoken tokens before the first spoken one
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string written =
        to_utf8(text.substr(tokens[i].begin, tokens[i].end - tokens[i].begin));
    // A token without a time joins the word before it, so a silent dash above gives "1999 -". With
    // no events at all, the list comes back empty.
    if (start[i] < 0) {
      if (!words.empty())
        words.back().text += " " + written;
      else
        pending += (pending.empty() ? "" : " ") + written;
      continue;
    }
    Word w;
    w.offset = start[i];
    w.text = pending.empty() ? written : pending + " " + written;
    pending.clear();
    words.push_back(std::move(w));
  }

  for (size_t i = 0; i < words.size(); ++i) {
    const double limit = i + 1 < words.size() ? words[i + 1].offset : audio_end_ms;
    // std::clamp needs its upper bound no lower than its lower one; with the max, a next word
    // timed earlier than this one gives a duration of zero.
    const double end = std::clamp(speech_end(words[i].offset, limit), words[i].offset,
                                  std::max(limit, words[i].offset));
    words[i].duration = end - words[i].offset;
  }
  return words;
}

namespace {

// Times are bounded by the audio before they come here; this only keeps a
// value that is not (NaN, beyond a long long) from converting out of range.
long long whole_ms(double ms) {
  constexpr double kMost = 1e12;  // some thirty years
  // Written as a negation so that NaN, too, gives 0.
  if (!(ms > 0)) return 0;
  return static_cast<long long>(std::min(ms, kMost));
}

}  // namespace

std::string words_json(const std::vector<Word>& words) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& w : words) {
    // Whole milliseconds; rounding the end rather than the length keeps a
    // word from reaching into the next one.
    const double offset = std::round(w.offset);
    // A word from 10.6 to 10.9 gives offset 11 and end 10; whole_ms turns the -1 into 0.
    const double end = std::floor(w.offset + w.duration);
    list.push_back({{"offset", whole_ms(offset)}, {"duration", whole_ms(end - offset)}, {"text", w.text}});
  }
  // Invalid UTF-8 in a word is written as U+FFFD; the default handler would throw.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace engine
