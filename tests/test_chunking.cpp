// Sentence splitting and packing of scripts into chunks.
#include <gtest/gtest.h>

#include "script/chunking.hpp"
#include "support.hpp"

using namespace narrafon;
using Chunks = std::vector<std::string>;

namespace {

// Exercises chunk_script directly, first for where it cuts and then for how full it packs, and
// finally through the chunk_text command, which returns the same chunks as JSON. Cuts can't be
// seen in the result itself, so the first table reads them from white space, while the packing
// tests compare lengths measured in characters. The helper below builds a sentence of an exact
// length, full stop included, so the length must be at least 1: at 0 the unsigned subtraction
// would wrap. Lengths above 2 also keep the word from looking like an initial, whose stop does not
// end a sentence.
std::string sentence(std::size_t length, char fill = 'a') {
  return std::string(length - 1, fill) + ".";
}

// Characters, not bytes.
std::size_t scalar_count(const std::string& s) {
  std::size_t n = 0;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). The two bytes D0 B6 of one
  // Cyrillic letter add 1: D0 masks to C0 and counts, B6 masks to 80 and does not.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(ChunkScript, SplitsAtSentenceEndsOnly) {
  struct Case {
    const char* name;
    std::string script;
    Chunks chunks;
  };
  // Short sentences all pack into one chunk, so a cut shows up as the
  // inter-sentence white space collapsing to one space.
  const Case cases[] = {
      {"empty", "", {}},
      {"white space only", " \t\n\r\u00a0\u3000\u2028 ", {}},
      {"no terminator", "Hello world", {"Hello world"}},
      {"abbreviation", "Dr. Smith arrived. He sat down.", {"Dr. Smith arrived. He sat down."}},
      {"decimal point", "It costs 3.50 dollars.   Cheap!", {"It costs 3.50 dollars. Cheap!"}},
      {"terminator runs", "Wait...\n\nWhat?!\tNo.", {"Wait... What?! No."}},
      {"quote after stop", "He said \"Stop.\" Then left.\n\nNext.",
       {"He said \"Stop.\" Then left. Next."}},
      {"bracket after stop", "(See above.)\nNext.", {"(See above.)\nNext."}},
      {"initials", "J. R. R. Tolkien wrote it.\nYes.", {"J. R. R. Tolkien wrote it. Yes."}},
      {"single letter", "We chose plan B.\nThen we left.", {"We chose plan B.\nThen we left."}},
      {"digit is no initial", "Chapter 1.\nThe start.", {"Chapter 1. The start."}},
      {"no is listed", "I said no.\nThen I left.", {"I said no.\nThen I left."}},
      {"dotted entry", "E.g.\nthis works.", {"E.g.\nthis works."}},
      {"stop inside a word", "Hello.World.\nNext", {"Hello.World. Next"}},
      {"bracket belongs to the word", "(approx.\nten)", {"(approx. ten)"}},
      {"upper-case abbreviation", "MR.\nX", {"MR.\nX"}},
      {"non-Latin initial", "\u0416.\n\u0411.", {"\u0416.\n\u0411."}},
      {"lower-casing lengthens", "\u0130.\nx", {"\u0130. x"}},
      {"kelvin sign lowers to a letter", "\u212A.\nx", {"\u212A.\nx"}},
      {"lone bang never excepted", "B!\nC", {"B! C"}},
      {"word before stop starts at sentence", "Go.\nST.\nyes", {"Go. ST.\nyes"}},
      {"line break inside a sentence", "Title\nFirst line. Second.",
       {"Title\nFirst line. Second."}},
      {"inner white space kept", "a  b\t\tcc.  \n d", {"a  b\t\tcc. d"}},
      {"unicode white space ends", "One.\u00a0Two.\u3000Three.", {"One. Two. Three."}},
      {"stop at text start", ". x", {". x"}},
      {"no ASCII terminators", "\u4eca\u5929\u5f88\u597d\u3002\u6211\u4eec\u8d70\u5427\u3002",
       {"\u4eca\u5929\u5f88\u597d\u3002\u6211\u4eec\u8d70\u5427\u3002"}},
      {"other scripts' stops", "Wait\u2026 Really\uff1f Yes\u061f No\u0964",
       {"Wait\u2026 Really\uff1f Yes\u061f No\u0964"}},
      {"invalid UTF-8 replaced", "a\xff" "b.", {"a\xEF\xBF\xBD" "b."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A line break that survives means no cut: "plan B.\nThen" keeps it because B reads as an
    // initial, while "Chapter 1.\nThe" comes back with a space.
    EXPECT_EQ(chunk_script(c.script), c.chunks);
  }
}

TEST(ChunkScript, PacksWholeSentencesUpToTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sentences;  // lengths, in characters
    std::vector<std::size_t> chunks;
  };
  // The limit is 400 characters, counting the joining space. Four sentences of 99 make 4 * 99 + 3
  // = 399, and a fifth would reach 499, so it starts a new chunk. A sentence over the limit is
  // kept whole in a chunk of its own.
  const Case cases[] = {
      {"200 + 1 + 200 is over", {200, 200}, {200, 200}},
      {"199 + 1 + 200 fits exactly", {199, 200}, {400}},
      {"long sentence alone", {10, 1000, 10}, {10, 1000, 10}},
      {"long sentence first", {1000, 10, 10}, {1000, 21}},
      {"many short ones", {99, 99, 99, 99, 99}, {399, 99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "\n";
    // The three-character separator must shrink to one space before measuring: 199 + 3 + 200 would
    // be 402 and split the pair that should fit.
    for (std::size_t len : c.sentences) script += sentence(len) + " \n ";
    Chunks chunks = chunk_script(script);
    std::vector<std::size_t> lengths;
    for (const auto& chunk : chunks) lengths.push_back(scalar_count(chunk));
    EXPECT_EQ(lengths, c.chunks);
  }
}

TEST(ChunkScript, LengthsCountCharactersNotBytes) {
  // 400 characters in 799 bytes.
  std::string cyrillic;
  for (int i = 0; i < 399; ++i) cyrillic += "\u0436";
  cyrillic += ".";
  // The second sentence is two characters, so 400 + 1 + 2 = 403 needs a second chunk.
  Chunks chunks = chunk_script(cyrillic + " " + "\U0001F600.");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(scalar_count(chunks[0]), 400u);
  // Six bytes are three whole two-byte letters, leaving 397 characters; 397 + 1 + 2 = 400 just
  // fits. An odd byte count would split a letter.
  chunks = chunk_script(cyrillic.substr(6) + " \U0001F600.");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(scalar_count(chunks[0]), 400u);
}

TEST(ChunkScript, LosesNoCharacterOfAMixedScript) {
  std::string script =
      "  First para. It has 2.5 ideas!\n\nSecond para, Mr. Brown?! "
      "\u041f\u0440\u0438\u0432\u0435\u0442. \u4f60\u597d\u3002 \U0001F600 ok... ";
  // These sentences alone come to 789 characters with their spaces, so the script must span
  // several chunks.
  for (int i = 0; i < 40; ++i) script += "Sentence number " + std::to_string(i) + ". ";
  Chunks chunks = chunk_script(script);
  std::string joined;
  for (const auto& c : chunks) {
    ASSERT_FALSE(c.empty());
    // Holds only because no sentence here is longer than the limit.
    EXPECT_LE(scalar_count(c), kChunkLimit);
    EXPECT_NE(c.front(), ' ');
    EXPECT_NE(c.back(), ' ');
    // A chunk boundary and a sentence boundary inside a chunk both become one space, so the
    // expected text does not depend on where the chunks divide.
    joined += (joined.empty() ? "" : " ") + c;
  }
  std::string expected =
      "First para. It has 2.5 ideas! Second para, Mr. Brown?! "
      "\u041f\u0440\u0438\u0432\u0435\u0442. \u4f60\u597d\u3002 \U0001F600 ok...";
  for (int i = 0; i < 40; ++i) expected += " Sentence number " + std::to_string(i) + ".";
  EXPECT_EQ(joined, expected);
}

TEST(ChunkText, CommandAnswersAnArrayOfStrings) {
  narrafon::test::TestApp t;
  Reply r = t.call("chunk_text", {{"script", "Dr. Smith arrived. He sat down."}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(), R"(["Dr. Smith arrived. He sat down."])");
  // A blank script is a success with an empty array, unlike a missing key, which is an error.
  r = t.call("chunk_text", {{"script", " "}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.dump(), "[]");
  r = t.call("chunk_text", json::object());
  EXPECT_EQ(r.error,
            "invalid args `script` for command `chunk_text`: command chunk_text "
            "missing required key script");
}
