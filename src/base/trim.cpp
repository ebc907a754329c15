/*
 * Narrows a view from both ends without copying, so the result still points into the caller's
 * buffer. ASCII bytes are settled directly; other bytes are decoded as whole characters before
 * their property is looked up.
 */
#include "base/trim.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace narrafon {

namespace {

// ASCII answers without a property lookup: its white space is TAB through
// CR and the space.
bool ascii_white_space(uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());

  int32_t begin = 0;
  while (begin < length) {
    if (s[begin] < 0x80) {
      if (!ascii_white_space(s[begin])) break;
      ++begin;
      continue;
    }
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // For all-blank text begin already equals length, so this loop never runs and the result is
  // empty.
  int32_t end = length;
  while (end > begin) {
    if (s[end - 1] < 0x80) {
      if (!ascii_white_space(s[end - 1])) break;
      --end;
      continue;
    }
    int32_t prev = end;
    UChar32 c;
    // Stepping back stops at begin.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin),
                     static_cast<std::size_t>(end - begin));
}

}  // namespace narrafon
