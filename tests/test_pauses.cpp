// Pause marks and paragraph pauses: values, how a script splits into spoken
// pieces and pauses, and the line that refuses a bad mark.
#include <gtest/gtest.h>

#include <algorithm>

#include "script/pauses.hpp"

using namespace narrafon;

// An empty optional means the text is refused, while 0 is a valid pause of no length, so "0s" and
// "s" must not give the same answer. Fractions round to whole milliseconds: 1.5ms becomes 2, and
// 0.0004s, which is 0.4 ms, becomes 0. The limit is inclusive: 60000 passes, 60001 does not.
TEST(Pauses, MarkValues) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> ms;
  };
  const Case cases[] = {
      {"1.5s", 1500},  {"800ms", 800},   {"2 s", 2000},        {" 2S ", 2000},
      {"60s", 60000},  {"60000ms", 60000}, {"60.001s", std::nullopt}, {"61s", std::nullopt},
      {".5s", 500},    {"0s", 0},        {"1.5ms", 2},         {"0.0004s", 0},
      {"2", std::nullopt}, {"1,5s", std::nullopt}, {"2 minutes", std::nullopt},
      {"-1s", std::nullopt}, {"", std::nullopt}, {"s", std::nullopt}, {"1.2.3s", std::nullopt},
      {"99999999999999999999s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pause_value_ms(c.value), c.ms) << c.value;
}

TEST(Pauses, ScriptPieces) {
  struct Case {
    const char* what;
    const char* script;
    std::uint32_t paragraph_ms;
    std::vector<ScriptPiece> pieces;
  };
  // With a 700 ms paragraph pause, the line break that ends a paragraph stays with its text and
  // the blank lines after it are dropped, also when they hold a space or use \r\n. A mark between
  // two paragraphs replaces the paragraph pause: the result is one pause of 2000, not 700 + 2000 +
  // 700, and the blank lines stay in the text.
  const Case cases[] = {
      {"no marks: the script as it is", "One.\n\nTwo.\n", 0, {{"One.\n\nTwo.\n", 0}}},
      {"a mark splits", "Hello [pause 1.5s] world", 0, {{"Hello ", 0}, {"", 1500}, {" world", 0}}},
      {"marks in a row add up", "A [pause 1s][PAUSE 500ms] B", 0,
       {{"A ", 0}, {"", 1500}, {" B", 0}}},
      {"a mark at the start or end is kept", "[pause 2s]Hi[pause 1s]", 0,
       {{"", 2000}, {"Hi", 0}, {"", 1000}}},
      {"a zero pause is none", "A[pause 0s]B", 0, {{"A", 0}, {"B", 0}}},
      {"white space between marks is not spoken", "A [pause 1s]\n  [pause 1s] B", 0,
       {{"A ", 0}, {"", 2000}, {" B", 0}}},
      {"other brackets are text", "[pauses] and [Pausing 2s]", 0,
       {{"[pauses] and [Pausing 2s]", 0}}},
      {"paragraph pauses", "One.\n\nTwo.\r\n \r\n\nThree.", 700,
       {{"One.\n", 0}, {"", 700}, {"Two.\r\n", 0}, {"", 700}, {"Three.", 0}}},
      {"a line break alone is no paragraph", "One.\nTwo.", 700, {{"One.\nTwo.", 0}}},
      {"blank lines at the ends give no pause", "\n\nOne.\n\n", 700, {{"\n\nOne.\n\n", 0}}},
      {"a mark between paragraphs says how long", "One.\n\n[pause 2s]\n\nTwo.", 700,
       {{"One.\n\n", 0}, {"", 2000}, {"\n\nTwo.", 0}}},
  };
  for (const auto& c : cases) {
    PausedScript got = split_pauses(c.script, c.paragraph_ms);
    EXPECT_EQ(got.error, "") << c.what;
    // The sizes must match before the loop, which indexes the expected pieces by the count of the
    // actual ones.
    ASSERT_EQ(got.pieces.size(), c.pieces.size()) << c.what;
    for (std::size_t k = 0; k < got.pieces.size(); ++k) {
      EXPECT_EQ(got.pieces[k].text, c.pieces[k].text) << c.what << " #" << k;
      EXPECT_EQ(got.pieces[k].pause_ms, c.pieces[k].pause_ms) << c.what << " #" << k;
    }
  }
}

TEST(Pauses, BadMarksAreNamedWithTheirLine) {
  std::string script;
  for (int line = 1; line < 12; ++line) script += "Line of text.\n";
  script += "Then [pause 2 minutes] and more.\n";
  PausedScript got = split_pauses(script);
  EXPECT_EQ(got.error,
            "Line 12: [pause 2 minutes] \xE2\x80\x94 write the pause as seconds (2s) or "
            "milliseconds (800ms), up to 60 s.");
  // A refused script gives no pieces at all, so a caller cannot speak half of it.
  EXPECT_TRUE(got.pieces.empty());

  // Every bad mark is named, up to five; an unclosed one up to its line's end.
  got = split_pauses("[pause 61s] ok [pause 1s]\nx [pause 2s\r\n[pause]\n");
  EXPECT_EQ(got.error,
            "Line 1: [pause 61s] \xE2\x80\x94 write the pause as seconds (2s) or milliseconds "
            "(800ms), up to 60 s.\n"
            "Line 2: [pause 2s \xE2\x80\x94 write the pause as seconds (2s) or milliseconds "
            "(800ms), up to 60 s.\n"
            "Line 3: [pause] \xE2\x80\x94 write the pause as seconds (2s) or milliseconds "
            "(800ms), up to 60 s.");
  // Eight bad marks give five messages. Four line breaks separate them, with none after the last.
  std::string many;
  for (int k = 0; k < 8; ++k) many += "[pause x]\n";
  const std::string five = split_pauses(many).error;
  EXPECT_EQ(std::count(five.begin(), five.end(), '\n'), 4);
}
