#include "script/pauses.hpp"

#include <cmath>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace narrafon {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// Enough to fix a script in one go without burying the first line.
constexpr int kMaxReported = 5;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_space_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when `s` holds only Unicode white space.
bool blank(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      if (!is_space_ascii(static_cast<char>(p[i]))) return false;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// "[pause" at i, followed by white space or "]".
bool mark_at(std::string_view s, std::size_t i) {
  static constexpr std::string_view kOpen = "[pause";
  if (s.size() - i < kOpen.size() + 1) return false;
  for (std::size_t k = 0; k < kOpen.size(); ++k)
    if (lower(s[i + k]) != kOpen[k]) return false;
  const char after = s[i + kOpen.size()];
  return after == ']' || is_space_ascii(after);
}

enum class Kind { Text, Mark, Paragraph };
struct Token {
  Kind kind;
  std::string_view text;
  std::uint32_t ms = 0;
};

// Splits a stretch of text at blank lines: text, break, text, ...
void add_paragraphs(std::string_view text, std::vector<Token>& out) {
  std::size_t start = 0;  // of the current paragraph
  std::size_t line = 0;
  bool seen_text = false;  // the paragraph so far has a non-blank line
  std::size_t blank_from = npos;  // first blank line after text
  while (line < text.size()) {
    const std::size_t eol = text.find('\n', line);
    const std::size_t next = eol == npos ? text.size() : eol + 1;
    const bool is_blank = blank(text.substr(line, next - line));
    if (!is_blank && blank_from != npos) {
      out.push_back({Kind::Text, text.substr(start, blank_from - start)});
      out.push_back({Kind::Paragraph, {}});
      start = line;
      blank_from = npos;
    } else if (is_blank && seen_text && blank_from == npos && eol != npos) {
      blank_from = line;
    }
    seen_text = seen_text || !is_blank;
    line = next;
  }
  out.push_back({Kind::Text, text.substr(start)});
}

}  // namespace

std::optional<std::uint32_t> pause_value_ms(std::string_view v) {
  while (!v.empty() && is_space_ascii(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space_ascii(v.back())) v.remove_suffix(1);
  std::size_t digits = 0, i = 0;
  bool dot = false;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') {
      ++digits;
    } else if (v[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  const std::string number(v.substr(0, i));
  std::string_view unit = v.substr(i);
  while (!unit.empty() && is_space_ascii(unit.front())) unit.remove_prefix(1);
  double scale;
  if (unit.size() == 1 && lower(unit[0]) == 's')
    scale = 1000;
  else if (unit.size() == 2 && lower(unit[0]) == 'm' && lower(unit[1]) == 's')
    scale = 1;
  else
    return std::nullopt;
  const double ms = std::floor(std::strtod(number.c_str(), nullptr) * scale + 0.5);
  if (!(ms <= kMaxPauseMs)) return std::nullopt;
  return static_cast<std::uint32_t>(ms);
}

PausedScript split_pauses(std::string_view script, std::uint32_t paragraph_pause_ms) {
  PausedScript result;
  std::vector<Token> tokens;
  auto add_text = [&](std::string_view text) {
    if (paragraph_pause_ms > 0)
      add_paragraphs(text, tokens);
    else
      tokens.push_back({Kind::Text, text});
  };

  int reported = 0;
  std::size_t line = 1, counted_to = 0;
  std::size_t start = 0;
  for (std::size_t i = script.find('['); i != npos; i = script.find('[', i + 1)) {
    if (!mark_at(script, i)) continue;
    const std::size_t eol = std::min(script.find('\n', i), script.size());
    const std::size_t close = script.find(']', i);
    const bool closed = close != npos && close < eol;
    std::size_t end = closed ? close + 1 : eol;
    std::string_view mark = script.substr(i, end - i);
    const auto ms = closed ? pause_value_ms(mark.substr(6, mark.size() - 7)) : std::nullopt;
    if (!ms) {
      for (; counted_to < i; ++counted_to) line += script[counted_to] == '\n';
      if (reported++ < kMaxReported) {
        while (!mark.empty() && (mark.back() == '\r' || is_space_ascii(mark.back())))
          mark.remove_suffix(1);
        if (!result.error.empty()) result.error += '\n';
        result.error += "Line " + std::to_string(line) + ": " + std::string(mark) +
                        " \xE2\x80\x94 write the pause as seconds (2s) or milliseconds (800ms), "
                        "up to 60 s.";
      }
    } else {
      add_text(script.substr(start, i - start));
      tokens.push_back({Kind::Mark, {}, *ms});
    }
    start = end;
    i = end - 1;
  }
  if (!result.error.empty()) return result;
  add_text(script.substr(start));

  // Pieces: text kept whole, each run of marks and breaks between two texts
  // one pause. A mark says how long its place is silent, so breaks beside
  // marks add nothing; breaks alone give the paragraph pause, except at
  // the very start and end, where nothing is spoken around them.
  std::uint32_t marks = 0;
  bool has_mark = false, has_break = false, spoken = false;
  auto flush = [&](bool between_texts) {
    std::uint32_t ms = has_mark ? marks : (has_break && between_texts ? paragraph_pause_ms : 0);
    if (ms > 0) result.pieces.push_back({{}, ms});
    marks = 0;
    has_mark = has_break = false;
  };
  for (const Token& t : tokens) {
    if (t.kind == Kind::Mark) {
      has_mark = true;
      marks += t.ms;
    } else if (t.kind == Kind::Paragraph) {
      has_break = true;
    } else if (!blank(t.text)) {
      flush(spoken);
      result.pieces.push_back({std::string(t.text), 0});
      spoken = true;
    }
  }
  flush(false);
  return result;
}

}  // namespace narrafon
