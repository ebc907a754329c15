#pragma once
// Reading UTF-8 straight from a buffer, for the hand-written JSON reader and
// writer and the timing-file reader.
#include <cstddef>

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

}  // namespace narrafon
