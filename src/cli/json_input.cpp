// A quick reader for the command arguments `narrafon-cli call` gets: a long
// script is one JSON string of many megabytes, which the general parser
// takes a byte at a time, growing its token as it goes. This reader scans
// runs of plain bytes eight at a time and builds each string once at its
// final size. It accepts exactly what the general parser accepts and gives
// the same values; on anything it does not handle itself (a byte-order
// mark, deep nesting, any error) it answers nothing, and the caller asks
// the general parser, which then also words the error.
#include "cli/json_input.hpp"
#include "base/utf8.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "cli/prefault.hpp"

namespace narrafon {
namespace {

constexpr int kMaxDepth = 200;

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool document(json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(const char* word, json value, json& out) {
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    out = std::move(value);
    return true;
  }

  bool value(json& out, int depth) {
    if (p_ == end_ || depth > kMaxDepth) return false;
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case 'n': return literal("null", nullptr, out);
      default: return number(out);
    }
  }

  bool object(json& out, int depth) {
    ++p_;  // {
    out = json::object();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      // A repeated key keeps its first place and takes the last value, as
      // the general parser does.
      if (!value(out[key], depth + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool array(json& out, int depth) {
    ++p_;  // [
    out = json::array();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      json item;
      if (!value(item, depth + 1)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // The number's text goes to the general parser: numbers are short and
  // few, and its reading of integers and fractions is the one to match.
  bool number(json& out) {
    const unsigned char* start = p_;
    while (p_ < end_ && (std::isdigit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' ||
                         *p_ == 'e' || *p_ == 'E'))
      ++p_;
    if (p_ == start) return false;
    out = json::parse(start, p_, nullptr, false);
    return !out.is_discarded();
  }

  // True when none of the eight bytes is a quote, a backslash, a control
  // character or a byte above 0x7F.
  static bool plain8(const unsigned char* q) {
    std::uint64_t v;
    std::memcpy(&v, q, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    std::uint64_t control = (v - ones * 0x20) & ~v & highs;  // bytes below 0x20
    return !((v & highs) | control | has_zero(v ^ (ones * '"')) | has_zero(v ^ (ones * '\\')));
  }

  std::size_t utf8_sequence(const unsigned char* q) const { return narrafon::utf8_sequence(q, end_); }

  // Scans plain text up to a quote or backslash; false on a control
  // character, a malformed sequence or the end of the input.
  bool plain_run(const unsigned char*& q) const {
    for (;;) {
      while (end_ - q >= 8 && plain8(q)) q += 8;
      if (q == end_) return false;
      unsigned char b = *q;
      if (b == '"' || b == '\\') return true;
      if (b < 0x20) return false;
      if (b < 0x80) {
        ++q;
        continue;
      }
      std::size_t n = utf8_sequence(q);
      if (n == 0) return false;
      q += n;
    }
  }

  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(const unsigned char* q, unsigned& v) const {
    if (end_ - q < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(q[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  static void append_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& s) {
    // p_ is at the backslash.
    if (end_ - p_ < 2) return false;
    unsigned char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': s += '"'; return true;
      case '\\': s += '\\'; return true;
      case '/': s += '/'; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned cp;
    if (!hex4(p_, cp)) return false;
    p_ += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low;
      if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low) ||
          low < 0xDC00 || low > 0xDFFF)
        return false;
      p_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(s, cp);
    return true;
  }

  // The quote that ends the string whose escape is at q (one not itself
  // escaped), or the end of the input.
  const unsigned char* closing_quote(const unsigned char* q) const {
    for (;;) {
      const void* hit = std::memchr(q, '"', static_cast<std::size_t>(end_ - q));
      if (!hit) return end_;
      const unsigned char* quote = static_cast<const unsigned char*>(hit);
      const unsigned char* b = quote;
      while (b > q && b[-1] == '\\') --b;
      if ((quote - b) % 2 == 0) return quote;
      q = quote + 1;
    }
  }

  bool string(std::string& s) {
    ++p_;  // opening quote
    const unsigned char* q = p_;
    if (!plain_run(q)) return false;
    if (*q == '"') {  // no escapes: built once, at its size
      s.reserve(static_cast<std::size_t>(q - p_));
      prefault(s.data(), s.capacity());
      s.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
      p_ = q + 1;
      return true;
    }
    // Escapes only shorten the text: room for the raw length up to the
    // closing quote is room enough, and the text is never moved as it grows.
    s.reserve(static_cast<std::size_t>(closing_quote(q) - p_));
    prefault(s.data(), s.capacity());
    for (;;) {
      s.append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
      p_ = q;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (!escape(s)) return false;
      q = p_;
      if (!plain_run(q)) return false;
    }
  }
};

}  // namespace

std::optional<json> parse_json_quickly(std::string_view text) {
  json out;
  try {
    if (Reader(text).document(out)) return out;
  } catch (const std::exception&) {
    // Out of memory or a library refusal: the general parser decides.
  }
  return std::nullopt;
}

}  // namespace narrafon
