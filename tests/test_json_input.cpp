// The CLI's quick argument reader gives what the general JSON parser gives,
// and steps aside (for the general parser to word the error) on anything
// else.
#include <gtest/gtest.h>

#include <string>

#include "cli/json_input.hpp"

namespace narrafon {
namespace {

TEST(JsonInput, ReadsWhatTheGeneralParserReads) {
  const std::string long_text(100000, 'a');
  const char* cases[] = {
      R"({"script":"Dr. Smith arrived. He sat down."})",
      "  {\"a\" : [1, -2, 3.5, 1e3, -0.0, 18446744073709551615, -9223372036854775808, true, "
      "false, null, {}, []] }\n",
      R"({"esc":"q\" b\\ s\/ \b\f\n\r\t \u00e9 \u4eca \ud83d\ude00 \u0000"})",
      "{\"utf8\":\"\xc3\xa9 \xe4\xbb\x8a \xf0\x9f\x98\x80 \xe2\x80\xa8\"}",
      R"({"k":1,"k":2,"j":3})",  // a repeated key keeps its place, takes the last value
      R"("top-level string")",
      "42",
      "[[[[[]]]]]",
      R"({"chunks":["One.","Two."],"voice":"en-US-AriaNeural","jobDir":null})",
  };
  for (const char* text : cases) {
    auto quick = parse_json_quickly(text);
    ASSERT_TRUE(quick.has_value()) << text;
    EXPECT_EQ(*quick, json::parse(text)) << text;
    EXPECT_EQ(quick->dump(), json::parse(text).dump()) << text;
  }
  std::string big = R"({"script":")" + long_text + "\u00e9.\\n" + long_text + R"("})";
  EXPECT_EQ(*parse_json_quickly(big), json::parse(big));
}

TEST(JsonInput, LeavesEverythingElseToTheGeneralParser) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"a":1,})",
      R"({"a" 1})",
      R"([1 2])",
      "{\"a\":\"tab\there\"}",         // a raw control character
      "{\"a\":\"\xc3\"}",               // a cut sequence
      "{\"a\":\"\xc0\xaf\"}",           // an overlong form
      "{\"a\":\"\xed\xa0\x80\"}",       // a surrogate in UTF-8
      "{\"a\":\"\xf4\x90\x80\x80\"}",   // above U+10FFFF
      "{\"a\":\"\xff\"}",
      R"({"a":"\ud83d"})",              // a lone high half
      R"({"a":"\ude00"})",              // a lone low half
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":tru})",
      R"({"a":1} x)",
      "\xef\xbb\xbf{}",                 // a byte-order mark: the general parser's call
      deep,
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_json_quickly(text).has_value()) << text;
}

}  // namespace
}  // namespace narrafon
