// The script rules every front end reads scripts by: Markdown reduced to
// spoken text, text files made ready, and podcast conversations read as
// lines.
#include <gtest/gtest.h>

#include "base/app.hpp"
#include "script/podcast_script.hpp"
#include "script/spoken_text.hpp"

using namespace narrafon;

// Each row is one call of markdown_to_spoken compared as a whole string, so line breaks count as
// much as words. In the table row, the header and the data row become lines with their cells
// joined by ", ", and the dashed row between them vanishes.
TEST(SpokenText, MarkdownReducedToWhatIsSaid) {
  struct Case {
    const char* name;
    const char* markdown;
    const char* spoken;
  } cases[] = {
      {"headings and emphasis", "# Welcome\n\nThis is **bold**, *soft* and __strong__ and _light_.", "Welcome\n\nThis is bold, soft and strong and light."},
      {"links, images and inline code", "See [the guide](https://x.y/z) and ![a chart](c.png); run `make`.", "See the guide and a chart; run make."},
      {"lists and quotes", "- one\n* two\n1. three\n- [x] four\n> quoted words", "one\ntwo\nthree\nfour\nquoted words"},
      {"code blocks, rules, comments and front matter", "---\ntitle: x\n---\nBefore.\n\n```js\nlet a = 1;\n```\n\n***\n<!-- note -->\nAfter.", "Before.\n\nAfter."},
      {"tables read as rows", "| Name | Age |\n|---|---:|\n| Ann | 3 |", "Name, Age\nAnn, 3"},
      {"snake_case and escapes stay words", "Use file_name_here and 2 \\* 3.", "Use file_name_here and 2 * 3."},
      {"dialogue lines for a podcast", "**Alice:** Hello.\n**Bob:** Hi!", "Alice: Hello.\nBob: Hi!"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
  // tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(markdown_to_spoken(c.markdown), c.spoken) << c.name;
}

TEST(SpokenText, FileTextMadeReadyOrRefused) {
  // The three bytes of the UTF-8 byte-order mark are dropped, while the asterisks stay because a
  // .txt file is not read as Markdown.
  EXPECT_EQ(script_from_file_text("\xEF\xBB\xBFLine *one*\nLine two", "script.txt", "script.txt"),
            "Line *one*\nLine two");
  // The upper-case extension must still select the Markdown path: the "# " is gone from the
  // result.
  EXPECT_EQ(script_from_file_text("# Title\n\nText.", "notes.MD", "notes.MD"), "Title\n\nText.");
  try {
    // "ok" fills offsets 0 and 1, so the first bad byte, 0xFF, stands at offset 2, as the message
    // below says.
    script_from_file_text(std::string("ok\xFF\xFE", 4), "x.txt", "x.txt");
    // Reached only if nothing was thrown. FAIL returns from the test at once, so the size check
    // further down is then not run.
    FAIL() << "not UTF-8 was accepted";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(),
                 "x.txt is not UTF-8 text: byte 0xFF at offset 2 does not begin a valid UTF-8 character.");
  }
  // One byte over the limit, and plain ASCII, so only the size can be the reason for the refusal.
  EXPECT_THROW(script_from_file_text(std::string(kMaxScriptBytes + 1, 'a'), "big.txt", "big.txt"), CommandError);
}

TEST(PodcastScript, LinesSpeakersAndUnattributedText) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> lines;
    // In order of first appearance, with the number of lines spoken. Names differing only in
    // letter case are two speakers: "Alice" and "alice" get one line each.
    std::vector<std::pair<std::string, std::size_t>> speakers;
    std::vector<std::size_t> unattributed;  // line numbers
  } cases[] = {
      {"Alice: Welcome to the show! Today we're talking about AI voices.\nBob: Thanks for having me. It's a fascinating topic.\nAlice: Let's dive right in.", {{"Alice", "Welcome to the show! Today we're talking about AI voices."}, {"Bob", "Thanks for having me. It's a fascinating topic."}, {"Alice", "Let's dive right in."}}, {{"Alice", 2}, {"Bob", 1}}, {}},
      {"Note: remember: this\n: no speaker\nAlice:\nAlice:   \nno colon here\n", {{"Note", "remember: this"}}, {{"Note", 1}}, {2, 3, 4, 5}},
      {"Alice: one\r\nBob: two\r\n\r\n  alice : three  \n", {{"Alice", "one"}, {"Bob", "two"}, {"alice", "three"}}, {{"Alice", 1}, {"Bob", 1}, {"alice", 1}}, {}},
      // The core's white space (Unicode White_Space, U+0085 among it) is
      // trimmed; a byte-order mark is no white space and stays.
      {"\u00A0Alice\u3000:\u2003hello\u00A0\n\uFEFFBob: bom\n\u0085Carl: nel",
       {{"Alice", "hello"}, {"\uFEFFBob", "bom"}, {"Carl", "nel"}},
       {{"Alice", 1}, {"\uFEFFBob", 1}, {"Carl", 1}},
       {}},
      {"Alice: a\rBob: b", {{"Alice", "a\rBob: b"}}, {{"Alice", 1}}, {}},
      {"Alice： fullwidth colon\nBob:: double", {{"Bob", ": double"}}, {{"Bob", 1}}, {1}},
      {"", {}, {}, {}},
  };
  // The parser's structs are flattened into pairs of the fields under test, which gtest can
  // compare and print.
  for (const auto& c : cases) {
    const PodcastScript parsed = parse_podcast_lines(c.text);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& l : parsed.lines) lines.emplace_back(l.speaker, l.text);
    std::vector<std::pair<std::string, std::size_t>> speakers;
    for (const auto& s : parsed.speakers) speakers.emplace_back(s.name, s.lines);
    std::vector<std::size_t> unattributed;
    for (const auto& u : parsed.unattributed) unattributed.push_back(u.line_number);
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(speakers, c.speakers) << c.text;
    EXPECT_EQ(unattributed, c.unattributed) << c.text;
  }
}

// A misspelt name before the right one must not take that speaker's voice.
TEST(PodcastScript, SpeakersFindTheirCharactersByName) {
  struct Case {
    const char* what;
    std::vector<std::string> speakers;
    std::vector<std::string> characters;
    // One entry for each speaker, in speaker order. Exact names claim their characters first,
    // wherever they stand: "Claar" cannot take Clara, finds Ben claimed too, and falls back to
    // index 0 with false. With three strangers and a cast of two the fallback wraps round: 0, 1,
    // 0. With no cast the result is still index 0, which then points at nothing.
    std::vector<std::pair<std::size_t, bool>> matches;  // character, by name
  } cases[] = {
      {"a typo before the right name", {"Claar", "Clara", "Ben"}, {"Ben", "Clara"}, {{0, false}, {1, true}, {0, true}}},
      {"unknown names take the unclaimed characters in order", {"X", "Bob", "Y"}, {"Alice", "Bob", "Carol"},
       {{0, false}, {1, true}, {2, false}}},
      {"no names match: round the cast", {"A", "B", "C"}, {"Host", "Guest"}, {{0, false}, {1, false}, {0, false}}},
      {"letter case counts, the cast's names are trimmed", {"alice", "Bob"}, {"Alice", " Bob "},
       {{0, false}, {1, true}}},
      {"every character claimed: the rest go round the cast", {"A", "B", "Z"}, {"A", "B"},
       {{0, true}, {1, true}, {0, false}}},
      {"no cast", {"A"}, {}, {{0, false}}},
  };
  for (const auto& c : cases) {
    std::vector<ScriptSpeaker> speakers;
    // The same line count for each speaker, so that only names and their order differ between the
    // rows.
    for (const auto& name : c.speakers) speakers.push_back({name, 1});
    std::vector<std::pair<std::size_t, bool>> got;
    for (const auto& m : match_speakers(speakers, c.characters)) got.emplace_back(m.character, m.by_name);
    EXPECT_EQ(got, c.matches) << c.what;
  }
}
