/*
 * Runs the JSON library's SAX parser over the text with a handler that only counts, building no
 * document; the first callback to answer false ends the parse and becomes the result.
 */
#include "json_limits.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace engine {
namespace {

// Counts as it goes and answers false (which ends the parse) past a limit.
struct Counter {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  JsonLimits limits;
  std::size_t depth = 0;
  std::size_t values = 0;

  bool value() { return ++values <= limits.max_values; }
  // A container uses up one value before its depth is checked; with the default limits, a 17th
  // nested array brings depth to 17 and fails.
  bool open() { return value() && ++depth <= limits.max_depth; }

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  // Keys count as well, so {"a":1} uses three values: object, key and number.
  bool key(string_t&) { return value(); }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(std::size_t) { return open(); }
  bool end_array() {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }
};

}  // namespace

bool json_within(std::string_view text, const JsonLimits& limits) {
  Counter counter{limits};
  // With these flags, text left over after the first value is an error, and so are comments.
  return nlohmann::json::sax_parse(text.begin(), text.end(), &counter, nlohmann::json::input_format_t::json,
                                   true, false);
}

}  // namespace engine
