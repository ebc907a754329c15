#include "base/json_text.hpp"

namespace narrafon {

json parse_json(std::string_view text, std::string& error) {
  // Depth first, on the raw text: brackets inside strings do not count.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return json(json::value_t::discarded);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  try {
    return json::parse(text);
  } catch (const std::exception& e) {
    // parse_error, and out_of_range for a number such as 1e400.
    error = e.what();
    return json(json::value_t::discarded);
  }
}

}  // namespace narrafon
