#pragma once
// JSON from outside (command arguments, bridge messages, settings files),
// read with a bound on its nesting.
#include <string>
#include <string_view>

#include "json.hpp"

namespace narrafon {

// Deepest nesting of arrays and objects accepted in JSON from outside:
// copying and printing a value recurse, so deeper text is refused before it
// becomes a value.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON from outside (command arguments, bridge messages). Never
// throws: on any failure (syntax, a number out of range, nesting deeper
// than kMaxJsonDepth) the result is discarded and `error` says why.
json parse_json(std::string_view text, std::string& error);

}  // namespace narrafon
