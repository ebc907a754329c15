#pragma once
// Reading UTF-8 straight from a buffer, for the hand-written JSON reader and
// writer and the timing-file reader.
#include <cstddef>
#include <string_view>

namespace narrafon {

// One well-formed UTF-8 sequence of two to four bytes at q, none of it at or
// past end (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF): its length, or 0.
inline std::size_t utf8_sequence(const unsigned char* q, const unsigned char* end) {
  auto cont = [&](const unsigned char* c, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return c < end && *c >= lo && *c <= hi;
  };
  const unsigned char b = *q;
  if (b >= 0xC2 && b <= 0xDF) return cont(q + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return cont(q + 1, lo, hi) && cont(q + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(q + 1, lo, hi) && cont(q + 2) && cont(q + 3) ? 4 : 0;
  }
  return 0;
}

// The first byte offset at which `bytes` stops being UTF-8, or npos.
inline std::size_t invalid_utf8_offset(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  for (const unsigned char* q = begin; q < end;) {
    if (*q < 0x80) {
      ++q;
      continue;
    }
    const std::size_t n = utf8_sequence(q, end);
    if (n == 0) return static_cast<std::size_t>(q - begin);
    q += n;
  }
  return std::string_view::npos;
}

}  // namespace narrafon
