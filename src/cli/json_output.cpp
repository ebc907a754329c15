// The answer of `narrafon-cli call`: a chunked script is megabytes of
// strings, which the general serialiser escapes a byte at a time. Strings
// are written here in runs; everything else, and any string that is not
// valid UTF-8 (whose replacement the general serialiser words), goes to it.
#include "cli/json_output.hpp"
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace narrafon {
namespace {

using Serializer = nlohmann::detail::serializer<json>;

// Multiplying kOnes by a byte value repeats that value in all eight bytes of a word; kHighs picks
// out each byte's top bit, where the tests below leave their answer.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;

// Copied with memcpy because q may stand at any address. Byte order does not matter: the callers
// ask only whether some byte matches, not which one.
std::uint64_t load8(const unsigned char* q) {
  std::uint64_t v;
  std::memcpy(&v, q, 8);
  return v;
}

bool valid_utf8(const std::string& s) {
  const auto* q = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = q + s.size();
  while (q < end) {
    while (end - q >= 8 && (load8(q) & kHighs) == 0) q += 8;
    // The eight-byte loop can land exactly on the end, where reading *q would be out of range.
    if (q == end) break;
    if (*q < 0x80) {
      ++q;
      continue;
    }
    std::size_t n = utf8_sequence(q, end);
    if (n == 0) return false;
    q += n;
  }
  return true;
}

// True when none of the eight bytes needs an escape: no quote, backslash
// or control character.
bool plain8(std::uint64_t v) {
  // A zero byte borrows in the subtraction and gets its top bit set, while ~x drops bytes that had
  // it already. A borrow can also mark the byte above a real match, which does no harm as the word
  // is only tested as a whole.
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  std::uint64_t control = (v - kOnes * 0x20) & ~v & kHighs;  // bytes below 0x20
  return !(control | has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')));
}

// The bytes from run up to q are plain and not yet written; they go out in one call at each escape
// and at the end. Bytes from 0x80 pass unchanged, so the caller must have checked the UTF-8 first.
void write_escaped(const JsonSink& out, const std::string& s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* run = begin;
  const auto* q = begin;
  out->write_character('"');
  while (q < end) {
    while (end - q >= 8 && plain8(load8(q))) q += 8;
    if (q == end) break;
    unsigned char c = *q;
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++q;
      continue;
    }
    out->write_characters(reinterpret_cast<const char*>(run), static_cast<std::size_t>(q - run));
    char text[8] = {'\\', 0};
    std::size_t n = 2;
    switch (c) {
      case '"': text[1] = '"'; break;
      case '\\': text[1] = '\\'; break;
      case '\b': text[1] = 'b'; break;
      case '\f': text[1] = 'f'; break;
      case '\n': text[1] = 'n'; break;
      case '\r': text[1] = 'r'; break;
      case '\t': text[1] = 't'; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        text[1] = 'u', text[2] = '0', text[3] = '0';
        text[4] = kHex[c >> 4], text[5] = kHex[c & 15];
        n = 6;
      }
    }
    out->write_characters(text, n);
    run = ++q;
  }
  out->write_characters(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out->write_character('"');
}

// Arrays and objects are walked here, not handed over whole, so that strings at any depth reach
// write_escaped. Both writers share one sink, which keeps their output in order.
void write_value(const JsonSink& out, Serializer& general, const json& value) {
  switch (value.type()) {
    case json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (valid_utf8(s)) {
        write_escaped(out, s);
      } else {
        general.dump(value, false, false, 0);
      }
      return;
    }
    case json::value_t::array: {
      out->write_character('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out->write_character(',');
        first = false;
        write_value(out, general, item);
      }
      out->write_character(']');
      return;
    }
    case json::value_t::object: {
      out->write_character('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out->write_character(',');
        first = false;
        const std::string& key = it.key();
        if (valid_utf8(key)) {
          write_escaped(out, key);
        } else {
          // The key is wrapped as a JSON string because the serialiser dumps values, not bare
          // text.
          general.dump(json(key), false, false, 0);
        }
        out->write_character(':');
        write_value(out, general, it.value());
      }
      out->write_character('}');
      return;
    }
    default:
      general.dump(value, false, false, 0);
  }
}

}  // namespace

void write_json(const JsonSink& out, const json& value) {
  // With the replace handler, invalid UTF-8 does not make the dump throw.
  Serializer general(out, ' ', json::error_handler_t::replace);
  write_value(out, general, value);
}

}  // namespace narrafon
