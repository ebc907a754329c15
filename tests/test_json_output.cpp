// The CLI's answer writer gives, byte for byte, what the general
// serialiser's compact dump gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json_output.hpp"

namespace narrafon {
namespace {

// The adapter keeps a reference to `out`, so the string has to outlive it.
std::string written(const json& value) {
  std::string out;
  write_json(std::make_shared<nlohmann::detail::output_string_adapter<char>>(out), value);
  return out;
}

TEST(JsonOutput, WritesWhatTheGeneralSerialiserWrites) {
  std::string controls;
  // All 32 control characters, NUL included. Appending them one at a time keeps the NUL, which
  // would end a string built from a plain literal.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string long_text(100000, 'a');
  const std::vector<json> cases = {
      json::array({"One.", "Two."}),
      "q\" b\\ s/ \x7f end",
      controls + "after the controls",
      "caf\xc3\xa9 \xe4\xbb\x8a \xf0\x9f\x98\x80 \xe2\x80\xa8",
      "bad \xff byte, cut \xc3",                    // replaced by the general serialiser
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",  // likewise
      long_text + "\n" + long_text,
      json{{"k\n", {1, -2, 3.5, 1e300, -0.0, 18446744073709551615u, true, nullptr}},
           {"nested", {{"a", json::array()}, {"b", json::object()}}},
           {"caf\xc3\xa9", "x"}, {"bad\xfe", "y"}},
      42, "", json::array(), json::object(), nullptr,
  };
  for (const auto& value : cases) {
    // An indent of -1 gives the compact form, `false` leaves UTF-8 unescaped, and `replace` puts
    // U+FFFD for invalid bytes where the default would throw. The failure message is escaped to
    // ASCII and cut to 200 characters, as one case is over 200,000 long.
    EXPECT_EQ(written(value), value.dump(-1, ' ', false, json::error_handler_t::replace))
        << value.dump(-1, ' ', true, json::error_handler_t::replace).substr(0, 200);
  }
}

}  // namespace
}  // namespace narrafon
