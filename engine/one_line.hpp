#pragma once
// Messages reach the user as one line: no line breaks, and an echoed
// argument is cut short.
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

inline std::string one_line(std::string_view s, std::size_t limit = 400) {
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  if (out.size() > limit) out = out.substr(0, limit) + "...";
  return out;
}

inline std::string in_quotes(std::string_view s) { return "\"" + one_line(s, 60) + "\""; }

}  // namespace engine
