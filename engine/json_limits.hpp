#pragma once
// A first pass over JSON from outside (the voice service, engine.json) that
// builds nothing: it only checks the text is JSON within a nesting depth and
// a number of values, so that parsing it for real afterwards costs memory in
// proportion to what a sound text needs. (The text's length is bounded
// where it is read.)
#include <cstddef>
#include <string_view>

namespace engine {

struct JsonLimits {
  std::size_t max_depth = 16;        // arrays and objects inside each other
  std::size_t max_values = 100'000;  // every value, key and container counted
};

// True when `text` is one JSON value within `limits`. Stops at the first
// step beyond them, so 16 MB of "[" costs nothing but the scan to there.
bool json_within(std::string_view text, const JsonLimits& limits);

}  // namespace engine
