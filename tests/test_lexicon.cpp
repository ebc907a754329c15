// The pronunciation dictionary: replacement rules, entry checks, the stored
// file, text and PLS files, the commands, and subtitles with written words.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "media/written_words.hpp"
#include "script/lexicon.hpp"
#include "script/lexicon_formats.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::IsolatedRoots;
using narrafon::test::slurp;
using narrafon::test::TempDir;
using narrafon::test::TestApp;
using narrafon::test::write_file;

namespace {

namespace fs = std::filesystem;

// Tests a pronunciation dictionary at each level, from matching single entries to the commands
// that change the stored file. The builders below make entries for the case tables, and most tests
// loop over such a table. Text goes through apply_lexicon, whose result lists the replaced spans;
// the subtitle tests hand that result to written_words to get from the engine's spoken words back
// to the written ones. File tests put bytes in a temporary folder and read them back. Command
// tests create IsolatedRoots before TestApp, and several then look at lexicon.json under
// roots.data to see what a command left there.
LexiconEntry entry(std::string written, std::string said) {
  LexiconEntry e;
  e.written = std::move(written);
  e.said = std::move(said);
  return e;
}
// Takes the entry by value and returns it, as the three builders after it do, so calls can be
// nested to set several fields without touching an entry used elsewhere.
LexiconEntry match_case(LexiconEntry e) { e.match_case = true; return e; }
// Lets the written form match inside longer words: "ph" said as "f" turns "Phone graph" into "fone
// graf".
LexiconEntry anywhere(LexiconEntry e) { e.whole_word = false; return e; }
// The tag may be a bare language, which suits its locales ("en" applies to en-GB-SoniaNeural), or
// a locale, which suits that one alone ("en-GB" does not apply to en-US).
LexiconEntry language(LexiconEntry e, std::string l) { e.language = std::move(l); return e; }
// An entry that is off is skipped by matching and may be unfinished: the entry check accepts an
// empty said form here and rejects it for an entry that is on.
LexiconEntry off(LexiconEntry e) { e.enabled = false; return e; }

}  // namespace

TEST(Lexicon, ReplacementRules) {
  struct Case {
    const char* what;
    std::vector<LexiconEntry> entries;
    // Either a bare locale or a full voice name. An empty string means the voice language is
    // unknown, and then entries tied to a language stay out.
    const char* voice;
    // UTF-8 bytes are given as hex escapes, and the literal is split where the next letter is
    // itself a hex digit: without the split, "\xBC" followed by "ber" would be read as one
    // overlong escape that swallows the b and the e.
    const char* text;
    const char* spoken;
  };
  // Rows on competing entries fix the order of choice. Length comes first: "New York" beats "New".
  // At equal length match case beats any case, a language entry beats one for all languages, and
  // of two otherwise equal entries the later wins. The text is replaced in one pass, so with a to
  // b and b to c, "a b" becomes "b c" and not "c c"; this is also what lets two entries swap
  // words.
  const Case cases[] = {
      {"any case by default", {entry("Nginx", "engine x")}, "en-US", "NGINX and nginx.",
       "engine x and engine x."},
      {"match case", {match_case(entry("US", "United States"))}, "en-US", "US and us",
       "United States and us"},
      {"whole words only by default", {entry("cat", "dog")}, "en-US", "cat concat cat.",
       "dog concat dog."},
      {"anywhere", {anywhere(entry("ph", "f"))}, "en-US", "Phone graph", "fone graf"},
      {"word edges are Unicode letters", {entry("\xC3\xBC" "ber", "over")}, "de-DE",
       "\xC3\xBC" "berall \xC3\x9C" "BER", "\xC3\xBC" "berall over"},
      {"Cyrillic words", {entry("\xD0\xBC\xD0\xB8\xD1\x80", "world")}, "ru-RU",
       "\xD0\x9C\xD0\xB8\xD1\x80 \xD0\xBC\xD0\xB8\xD1\x80\xD0\xBD\xD1\x8B\xD0\xB9",
       "world \xD0\xBC\xD0\xB8\xD1\x80\xD0\xBD\xD1\x8B\xD0\xB9"},
      {"full case folding: \xC3\x9F matches SS", {entry("Stra\xC3\x9F" "e", "street")}, "de-DE",
       "STRASSE, strasse", "street, street"},
      {"no match inside one character's folding", {anywhere(entry("s", "z"))}, "de-DE",
       "Ma\xC3\x9F", "Ma\xC3\x9F"},
      {"a mark after a letter keeps the word whole", {entry("cafe", "coffee")}, "fr-FR",
       "cafe\xCC\x81 cafe", "cafe\xCC\x81 coffee"},
      {"punctuation at the edge", {entry("Dr.", "Doctor"), entry("C++", "C plus plus")}, "en-US",
       "Dr. Smith likes C++. xC++ no.", "Doctor Smith likes C plus plus. xC++ no."},
      {"longest match wins", {entry("New", "Neu"), entry("New York", "N Y C")}, "en-US",
       "New York and New Jersey", "N Y C and Neu Jersey"},
      {"replacements are not scanned again", {entry("a", "b"), entry("b", "c")}, "en-US", "a b",
       "b c"},
      {"two entries swap", {entry("Dr.", "Doctor"), entry("Doctor", "Dr.")}, "en-US",
       "Dr. Doctor", "Doctor Dr."},
      {"match case beats any case at equal length",
       {entry("US", "you"), match_case(entry("US", "United States"))}, "en-US", "US us",
       "United States you"},
      {"a language entry beats an all-language one",
       {entry("Paris", "Pariss"), language(entry("Paris", "Paree"), "fr")}, "fr-FR", "Paris",
       "Paree"},
      {"the later of two equal entries wins", {entry("SQL", "sequel"), entry("sql", "S Q L")},
       "en-US", "SQL", "S Q L"},
      {"a language entry suits its voices", {language(entry("Chopin", "Shopan"), "en")},
       "en-GB-SoniaNeural", "Chopin", "Shopan"},
      {"and no others", {language(entry("Chopin", "Shopan"), "en")}, "de-DE", "Chopin", "Chopin"},
      {"a locale entry suits only that locale", {language(entry("tomato", "tomahto"), "en-GB")},
       "en-US", "tomato", "tomato"},
      {"a language is not a prefix of another", {language(entry("x", "y"), "e")}, "en-US", "x",
       "x"},
      {"without a voice language only all-language entries",
       {language(entry("one", "1"), "en"), entry("two", "2")}, "", "one two", "one 2"},
      {"entries that are off do nothing", {off(entry("Nginx", "engine x"))}, "en-US", "Nginx",
       "Nginx"},
      {"unusable entries do nothing", {entry("Nginx", "Nginx server"), entry("", "x")}, "en-US",
       "Nginx", "Nginx"},
      {"phrases across words", {entry("as soon as possible", "ASAP")}, "en-US",
       "Do it as soon as possible.", "Do it ASAP."},
      {"nothing to do", {}, "en-US", "Plain text.", "Plain text."},
  };
  for (const auto& c : cases) {
    SpokenText s = apply_lexicon(c.text, c.entries, c.voice);
    EXPECT_EQ(s.text, c.spoken) << c.what;
    // Unchanged text must come with an empty list of replacements. That tells an entry that was
    // left out from one that matched and merely wrote the same text back.
    if (s.text == c.text) {
      EXPECT_TRUE(s.replaced.empty()) << c.what;
    }
  }
}

// Spans are half-open byte ranges, each counted in its own text. "Nginx" is 4 to 9 in the written
// text and "engine x" 4 to 12 in the spoken one; the three extra bytes shift what follows, so
// "Dr." at 16 to 19 belongs to "Doctor" at 19 to 25.
TEST(Lexicon, SpanMapPointsBackToTheWrittenText) {
  const std::string text = "Say Nginx, then Dr. No.";
  SpokenText s = apply_lexicon(text, {entry("Nginx", "engine x"), entry("Dr.", "Doctor")}, "en");
  ASSERT_EQ(s.text, "Say engine x, then Doctor No.");
  ASSERT_EQ(s.replaced.size(), 2u);
  for (const auto& p : s.replaced) {
    const std::string said = s.text.substr(p.spoken.begin, p.spoken.end - p.spoken.begin);
    const std::string written = text.substr(p.written.begin, p.written.end - p.written.begin);
    EXPECT_TRUE((said == "engine x" && written == "Nginx") ||
                (said == "Doctor" && written == "Dr."))
        << said << " <- " << written;
  }
  // The list follows the order of the text and its spans do not overlap: the first ends at 12, the
  // second begins at 19.
  EXPECT_LT(s.replaced[0].spoken.end, s.replaced[1].spoken.begin);
}

TEST(Lexicon, EntryProblems) {
  struct Case {
    LexiconEntry e;
    // The check reports a problem as a message, so an empty message means the entry can be used.
    bool usable;
  };
  // Whether an entry contains itself is judged by its own matching rules. "NGINX x" for "nginx" is
  // refused while case is ignored and accepted with match case; "concatenate" for "cat" is
  // accepted as a whole-word entry and refused once it may match anywhere. The byte \xFF cannot
  // occur in UTF-8, so that row stands for text in a wrong encoding.
  const Case cases[] = {
      {entry("Nginx", "engine x"), true},
      {entry("", "x"), false},
      {entry("  ", "x"), false},
      {entry("Nginx", ""), false},           // nothing said
      {off(entry("Nginx", "")), true},       // a draft that is off
      {entry("Nginx", "Nginx server"), false},  // contains itself
      {entry("nginx", "NGINX x"), false},    // ... in any case
      {match_case(entry("nginx", "NGINX x")), true},
      {entry("cat", "concatenate"), true},   // not as a whole word
      {anywhere(entry("cat", "concatenate")), false},
      {entry("two\nlines", "x"), false},
      {entry("x", "two\nlines"), false},
      {entry("\xFF", "x"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lexicon_entry_problem(c.e).empty(), c.usable) << c.e.written << " = " << c.e.said;
  EXPECT_EQ(lexicon_entry_problem(entry("Nginx", "Nginx server")),
            "What is said for \xE2\x80\x9CNginx\xE2\x80\x9D contains \xE2\x80\x9CNginx\xE2\x80\x9D "
            "itself.");
}

TEST(LexiconFile, WritesAtomicallyAndReadsBack) {
  TempDir dir;
  // Nothing here creates the folder "sub". Reading below it has to count as an empty dictionary
  // without an error, and the later write has to make the folder itself.
  const fs::path path = dir.path / "sub" / "lexicon.json";
  EXPECT_TRUE(read_lexicon(path).entries.empty());  // missing: empty
  EXPECT_TRUE(read_lexicon(path).error.empty());

  // Between them the two entries set match case, a language, whole word off, the switch off, an
  // empty said form and a note, so a field dropped on the way to the file or back would show.
  LexiconEntry a = language(match_case(entry("Nginx", "engine x")), "en");
  a.id = 7;
  LexiconEntry b = off(anywhere(entry("ph", "")));
  b.id = 9;
  b.note = "why";
  ASSERT_EQ(write_lexicon(path, {a, b}), "");
  LexiconFile back = read_lexicon(path);
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.entries.size(), 2u);
  // Comparing the JSON forms checks all the fields they carry in one step, the ids 7 and 9
  // included.
  EXPECT_EQ(lexicon_entry_json(back.entries[0]), lexicon_entry_json(a));
  EXPECT_EQ(lexicon_entry_json(back.entries[1]), lexicon_entry_json(b));
  // Only the dictionary is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  // A failed write leaves the old file as it was.
  const std::string before = slurp(path);
  // A regular file cannot be used as a folder, so a write below it fails for any user. A folder
  // without write permission would not do, since root may write there anyway.
  write_file(dir.path / "blocker", "x");
  EXPECT_NE(write_file_atomically(dir.path / "blocker" / "lexicon.json", "new"), "");
  EXPECT_EQ(slurp(path), before);
}

TEST(LexiconFile, DamagedOrHugeFilesAreErrors) {
  TempDir dir;
  const fs::path path = dir.path / "lexicon.json";
  struct Case {
    std::string bytes;
    const char* says;
  };
  // Cut-off JSON, a top level that is not an object, and bytes that are not UTF-8 get the general
  // message. A field of the wrong type is reported more closely, with the entry's number counted
  // from 1.
  const Case cases[] = {
      {"{\"entries\": [", "is damaged"},
      {"[]", "is damaged"},
      {"{\"entries\": [{\"written\": 5}]}", "entry 1: `written` must be text"},
      {"{\"entries\": [{\"written\": \"\xFF\"}]}", "is damaged"},
  };
  for (const auto& c : cases) {
    write_file(path, c.bytes);
    // Only a fragment of the message is compared, so its remaining wording can change without
    // breaking the test.
    const std::string error = read_lexicon(path).error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // 50 MB, as a sparse file: refused by its size before anything is read.
  ASSERT_EQ(::truncate(path.c_str(), 50 << 20), 0);
  // 50 << 20 is 52,428,800 bytes. The message calls that 50.0 MB, so a megabyte is 1,048,576 bytes
  // here.
  EXPECT_NE(read_lexicon(path).error.find("50.0 MB"), std::string::npos)
      << read_lexicon(path).error;
}

// The commands find an entry by its id, so two entries with one id could not be told apart. The
// first holder keeps 3; the repeated 3 and the missing id are given 4 and 5 in file order.
TEST(LexiconFile, HandEditedIdsAreMadeDistinct) {
  TempDir dir;
  const fs::path path = dir.path / "lexicon.json";
  write_file(path, R"({"entries": [{"id": 3, "written": "a", "said": "b"},
                                   {"id": 3, "written": "c", "said": "d"},
                                   {"written": "e", "said": "f"}]})");
  LexiconFile f = read_lexicon(path);
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_EQ(f.entries[0].id, 3u);
  EXPECT_EQ(f.entries[1].id, 4u);
  EXPECT_EQ(f.entries[2].id, 5u);
}

TEST(LexiconFormats, TextLinesCommentsAndSkips) {
  LexiconImport in = parse_lexicon_text(
      "\xEF\xBB\xBF# a comment\n"
      "Nginx = engine x\r\n"
      "\n"
      "  Dr. =Doctor  \n"
      "no equals sign\n"
      "empty =\n"
      " = nothing written\n"
      "Nginx = Nginx server\n"
      "E = mc = squared\n");
  ASSERT_EQ(in.error, "");
  ASSERT_EQ(in.entries.size(), 3u);
  EXPECT_EQ(in.entries[0].written, "Nginx");
  EXPECT_EQ(in.entries[0].said, "engine x");
  EXPECT_EQ(in.entries[1].written, "Dr.");
  EXPECT_EQ(in.entries[1].said, "Doctor");
  // The line is split at its first equals sign: "E" is written and the rest, with its own equals
  // sign, is said.
  EXPECT_EQ(in.entries[2].said, "mc = squared");
  EXPECT_EQ(in.skipped, 4u);
  ASSERT_EQ(in.notes.size(), 4u);
  // Searching backwards from position 0 can only match at the start, so this checks that the note
  // begins with the line number.
  EXPECT_EQ(in.notes[0].rfind("Line 5: ", 0), 0u) << in.notes[0];
  EXPECT_EQ(in.notes[3].rfind("Line 8: ", 0), 0u) << in.notes[3];
}

TEST(LexiconFormats, PlsAliasesPhonemesAndGraphemes) {
  LexiconImport in = parse_lexicon_pls(R"(<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         alphabet="ipa" xml:lang="en-GB">
  <lexeme>
    <grapheme>Nginx</grapheme>
    <alias>engine   x</alias>
  </lexeme>
  <lexeme>
    <grapheme>colour</grapheme><grapheme>color</grapheme>
    <alias>kuller</alias>
    <alias prefer="true">culler</alias>
  </lexeme>
  <lexeme>
    <grapheme>Siobhan</grapheme>
    <phoneme>ʃɪˈvɔːn</phoneme>
  </lexeme>
  <lexeme><alias>orphan</alias></lexeme>
</lexicon>)");
  ASSERT_EQ(in.error, "");
  // Four lexemes give four entries: the second has two graphemes and makes an entry for each,
  // while the last has none and is the one counted as skipped.
  ASSERT_EQ(in.entries.size(), 4u);
  EXPECT_EQ(in.entries[0].said, "engine x");  // XML white space collapsed
  // The lexeme names no language, so the entry takes the xml:lang of the root element.
  EXPECT_EQ(in.entries[0].language, "en-GB");
  EXPECT_EQ(in.entries[1].written, "colour");
  // The alias marked as preferred is taken although another one stands before it.
  EXPECT_EQ(in.entries[1].said, "culler");
  EXPECT_EQ(in.entries[2].written, "color");
  EXPECT_EQ(in.entries[3].written, "Siobhan");
  // A lexeme with only a phoneme offers no replacement text. It is still imported, but switched
  // off so that matching ignores it, and the transcription is kept in the note.
  EXPECT_FALSE(in.entries[3].enabled);
  EXPECT_NE(in.entries[3].note.find("ʃɪˈvɔːn"), std::string::npos) << in.entries[3].note;
  EXPECT_EQ(in.skipped, 1u);
}

TEST(LexiconFormats, RoundTrips) {
  // The ampersand, angle brackets and quotes have a meaning in XML and survive only if the writer
  // escapes them. "Dr." and "Siôn" add punctuation and a letter outside ASCII.
  const std::vector<LexiconEntry> entries = {
      entry("Nginx", "engine x"), entry("Dr.", "Doctor"), entry("AT&T", "A T and T"),
      entry("<tag>", "tag \"quoted\""), entry("Si\xC3\xB4n", "Shawn")};
  // Compares written form, said form and language. Ids, notes and the matching switches are left
  // out, so this test says nothing about whether they survive an export.
  auto same = [](const std::vector<LexiconEntry>& a, const std::vector<LexiconEntry>& b) {
    // Has to come first: the loop runs over a and indexes b with the same k.
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (a[k].written != b[k].written || a[k].said != b[k].said || a[k].language != b[k].language)
        return false;
    return true;
  };
  LexiconImport pls = parse_lexicon_pls(lexicon_pls(entries).bytes);
  EXPECT_EQ(pls.error, "");
  EXPECT_TRUE(same(pls.entries, entries));
  LexiconImport text = parse_lexicon_text(lexicon_text(entries).bytes);
  EXPECT_EQ(text.error, "");
  EXPECT_TRUE(same(text.entries, entries));

  // One language for all entries travels as the file's language.
  std::vector<LexiconEntry> french = {language(entry("Paris", "Paree"), "fr")};
  EXPECT_TRUE(same(parse_lexicon_pls(lexicon_pls(french).bytes).entries, french));

  // Entries that are off stay home; one the text form cannot hold is named.
  LexiconExport out = lexicon_text({entry("a", "b"), off(entry("c", "d")), entry("x=y", "z")});
  // Only "a" is written. "c" is off, and "x=y" holds the separator: its line "x=y = z" would read
  // back as "x" said as "y = z".
  EXPECT_EQ(out.written, 1u);
  EXPECT_EQ(out.skipped, 2u);
}

TEST(LexiconFormats, BadFilesAreRefusedWhole) {
  struct Case {
    const char* what;
    LexiconFormat format;
    // A std::string because the UTF-16 row holds zero bytes. That row passes the length 8 as well,
    // since a string built from the bare literal would end at the first zero, right after the x.
    std::string bytes;
    const char* says;
  };
  std::string many;
  // The loop includes 100000 itself, which makes 100,001 lines, one more than a dictionary may
  // hold.
  for (int k = 0; k <= 100000; ++k) many += "w" + std::to_string(k) + " = s\n";
  // Declaring an entity is enough for a refusal, whether its text is given inline or it names an
  // outside file. The encoding rows hold the Latin-1 byte for é, which is not valid UTF-8 in those
  // places.
  const Case cases[] = {
      {"broken XML", LexiconFormat::Pls, "<lexicon><lexeme></lexicon>", "not well-formed XML (line 1"},
      {"not a lexicon", LexiconFormat::Pls, "<html/>", "not a PLS"},
      {"entities", LexiconFormat::Pls,
       "<!DOCTYPE lexicon [<!ENTITY a \"aaaa\">]><lexicon>&a;</lexicon>", "declares XML entities"},
      {"external entity", LexiconFormat::Pls,
       "<!DOCTYPE lexicon [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><lexicon>&e;</lexicon>",
       "declares XML entities"},
      {"bytes that do not fit the declared encoding", LexiconFormat::Pls,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lexicon><lexeme><grapheme>\xE9t\xE9</grapheme>"
       "<alias>x</alias></lexeme></lexicon>",
       "not well-formed XML"},
      {"Latin-1 text", LexiconFormat::Text, "ok = fine\ncaf\xE9 = coffee\n", "not UTF-8 text (line 2"},
      {"UTF-16 text", LexiconFormat::Text, std::string("\xFF\xFEx\0=\0y\0", 8), "UTF-16"},
      {"more than 100,000 entries", LexiconFormat::Text, many, "more than 100,000"},
  };
  for (const auto& c : cases) {
    LexiconImport in = c.format == LexiconFormat::Pls ? parse_lexicon_pls(c.bytes)
                                                      : parse_lexicon_text(c.bytes);
    EXPECT_NE(in.error.find(c.says), std::string::npos) << c.what << ": " << in.error;
    // An error must come without entries, even if good lines stood before the bad one: the Latin-1
    // row begins with the valid line "ok = fine".
    EXPECT_TRUE(in.entries.empty()) << c.what;
  }
}

TEST(LexiconFormats, MergeReplacesTheSameTextAndKeepsTheCap) {
  std::vector<LexiconEntry> have = {entry("Nginx", "engine x")};
  have[0].id = 5;
  // "NGINX" is the same text as the stored "Nginx" when case is ignored, so that entry is updated
  // in place and keeps id 5. "Dr." is new and gets the next id, 6.
  LexiconMerge m = merge_lexicon(have, {entry("NGINX", "engine ex"), entry("Dr.", "Doctor")});
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.added, 1u);
  EXPECT_EQ(m.updated, 1u);
  ASSERT_EQ(have.size(), 2u);
  EXPECT_EQ(have[0].id, 5u);
  EXPECT_EQ(have[0].said, "engine ex");
  EXPECT_EQ(have[1].id, 6u);

  // 100,000 new entries do not fit beside two: nothing changes.
  std::vector<LexiconEntry> full;
  // These entries would just fit on their own. Together with the two already there they make
  // 100,002.
  for (int k = 0; k < 100000; ++k) full.push_back(entry("w" + std::to_string(k), "s"));
  m = merge_lexicon(have, full);
  EXPECT_NE(m.error.find("100,000"), std::string::npos);
  // The merge works on the caller's list directly, so a refusal must not leave part of the new
  // entries in it.
  EXPECT_EQ(have.size(), 2u);
}

// ---- the commands --------------------------------------------------------

TEST(LexiconCommands, AddEditRemoveAndUndo) {
  // Declared before the app so that it is set up first and, as locals are destroyed in reverse
  // order, goes away last.
  IsolatedRoots roots;
  TestApp t;
  Reply r = t.call("list_lexicon");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value["entries"].empty());

  // The spaces around the written form are trimmed. The request leaves out the id and the word
  // rule, and the reply shows an id given and whole word on as the default.
  r = t.call("save_lexicon_entry", {{"entry", {{"written", " Nginx "}, {"said", "engine x"}}}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["written"], "Nginx");
  const json id = r.value["id"];
  EXPECT_EQ(r.value["wholeWord"], true);
  EXPECT_EQ(r.value["problem"], nullptr);

  // Without an id this asks for a new entry. "nginx" equals "Nginx" when case is ignored, so it is
  // refused, and the message quotes the spelling that is stored.
  r = t.call("save_lexicon_entry", {{"entry", {{"written", "nginx"}, {"said", "other"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "The dictionary already has an entry for \xE2\x80\x9CNginx\xE2\x80\x9D.");
  r = t.call("save_lexicon_entry", {{"entry", {{"written", "Nginx"}, {"said", "Nginx plus"}}}});
  EXPECT_FALSE(r.ok);
  r = t.call("save_lexicon_entry", {{"entry", {{"written", 3}}}});
  EXPECT_EQ(r.error, "invalid args `entry` for command `save_lexicon_entry`: `written` must be text");

  // With the id of the stored entry the same written form is an edit and not a duplicate, so the
  // list still holds one entry afterwards.
  r = t.call("save_lexicon_entry",
             {{"entry", {{"id", id}, {"written", "Nginx"}, {"said", "engine ex"}, {"enabled", false}}}});
  ASSERT_TRUE(r.ok) << r.error;
  r = t.call("list_lexicon");
  ASSERT_EQ(r.value["entries"].size(), 1u);
  EXPECT_EQ(r.value["entries"][0]["said"], "engine ex");
  EXPECT_EQ(r.value["entries"][0]["enabled"], false);

  r = t.call("remove_lexicon_entry", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  // Kept as a copy because r is reused; the removal returns the whole entry, which is what the
  // undo below sends back.
  const json removed = r.value;
  EXPECT_TRUE(t.call("list_lexicon").value["entries"].empty());
  // Removing an id that is already gone gives null.
  EXPECT_EQ(t.call("remove_lexicon_entry", {{"id", id}}).value, nullptr);
  // Undo: the removed entry saved again comes back with its id.
  r = t.call("save_lexicon_entry", {{"entry", removed}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["id"], id);
}

TEST(LexiconCommands, ImportExportAndBadFilesLeaveTheDictionaryAlone) {
  IsolatedRoots roots;
  TestApp t;
  TempDir dir;
  ASSERT_TRUE(t.call("save_lexicon_entry", {{"entry", {{"written", "Dr."}, {"said", "Doctor"}}}}).ok);
  const fs::path stored = roots.data / "lexicon.json";
  // The stored file's bytes after one good save; each refused import below must leave exactly
  // these.
  const std::string before = slurp(stored);

  struct Bad {
    const char* name;
    std::string bytes;
    const char* says;
  };
  std::string many;
  // Exactly 100,000 lines, so the file alone is within the limit. It is refused because of the
  // stored "Dr.", which would make 100,001.
  for (int k = 0; k < 100000; ++k) many += "w" + std::to_string(k) + " = s\n";
  const Bad bad[] = {
      {"broken.pls", "<lexicon><lexeme>", "not well-formed XML"},
      {"latin1.txt", "caf\xE9 = coffee\n", "not UTF-8 text"},
      {"full.txt", many, "at most 100,000 entries"},
  };
  for (const auto& b : bad) {
    write_file(dir.path / b.name, b.bytes);
    Reply r = t.call("import_lexicon", {{"path", (dir.path / b.name).string()}});
    EXPECT_FALSE(r.ok) << b.name;
    EXPECT_NE(r.error.find(b.says), std::string::npos) << b.name << ": " << r.error;
    // The comparison is made inside EXPECT_TRUE so that a failure does not print both files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(slurp(stored) == before) << b.name;
  }
  write_file(dir.path / "huge.txt", "");
  ASSERT_EQ(::truncate((dir.path / "huge.txt").c_str(), 50 << 20), 0);
  Reply r = t.call("import_lexicon", {{"path", (dir.path / "huge.txt").string()}, {"format", "text"}});
  EXPECT_NE(r.error.find("at most 20 MB"), std::string::npos) << r.error;
  // This test never creates x.txt, yet the complaint is about the format: the format name is
  // checked before the file is.
  EXPECT_EQ(t.call("import_lexicon", {{"path", "x.txt"}, {"format", "csv"}}).error,
            "Unknown dictionary format csv: use text or pls.");
  EXPECT_TRUE(slurp(stored) == before);

  // Skips are counted and named; the rest arrives.
  write_file(dir.path / "some.txt", "Nginx = engine x\nempty =\nNginx2 = Nginx2 too\n");
  r = t.call("import_lexicon", {{"path", (dir.path / "some.txt").string()}});
  ASSERT_TRUE(r.ok) << r.error;
  // One line of three arrives: "empty" has nothing said, and "Nginx2 too" contains "Nginx2". With
  // the stored "Dr." that makes a total of 2.
  EXPECT_EQ(r.value["added"], 1);
  EXPECT_EQ(r.value["skipped"], 2);
  EXPECT_EQ(r.value["notes"].size(), 2u);
  EXPECT_EQ(r.value["total"], 2);

  // Export as PLS, empty the dictionary, import it back.
  r = t.call("export_lexicon", {{"path", (dir.path / "out.pls").string()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["written"], 2);
  // Taken before the removal, this list serves twice: for the ids to remove and as the expected
  // result of the import.
  const json listed = t.call("list_lexicon").value["entries"];
  for (const auto& e : listed) ASSERT_TRUE(t.call("remove_lexicon_entry", {{"id", e["id"]}}).ok);
  r = t.call("import_lexicon", {{"path", (dir.path / "out.pls").string()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["added"], 2);
  const json again = t.call("list_lexicon").value["entries"];
  ASSERT_EQ(again.size(), listed.size());
  for (std::size_t k = 0; k < again.size(); ++k) {
    // Order, written form and said form must match. Ids are not compared, since the imported
    // entries are added as new ones.
    EXPECT_EQ(again[k]["written"], listed[k]["written"]);
    EXPECT_EQ(again[k]["said"], listed[k]["said"]);
  }
}

// A save that took the unreadable file for an empty dictionary would write a single entry over
// everything in it. The command has to fail instead and leave the bytes as they are.
TEST(LexiconCommands, ADamagedDictionaryIsNeverOverwritten) {
  IsolatedRoots roots;
  TestApp t;
  write_file(roots.data / "lexicon.json", "{not json");
  Reply r = t.call("save_lexicon_entry", {{"entry", {{"written", "a"}, {"said", "b"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("is damaged"), std::string::npos) << r.error;
  EXPECT_EQ(slurp(roots.data / "lexicon.json"), "{not json");
}

// An export pointed at the file the dictionary is kept in (as it is, or by
// another path to it) is refused and leaves the dictionary whole.
TEST(LexiconCommands, AnExportOverTheStoredDictionaryIsRefused) {
  IsolatedRoots roots;
  TestApp t;
  const fs::path stored = roots.data / "lexicon.json";
  // The empty path marks a round on the stored path while no file exists there yet. It must come
  // first, because it saves the entry the later rounds expect. The third path reaches the same
  // file through "..", so comparing path strings would not catch it.
  for (const fs::path& target : {fs::path(), stored, roots.data / ".." / roots.data.filename() / "lexicon.json"}) {
    SCOPED_TRACE(target.string());
    const bool empty_dictionary = target.empty();
    Reply r = t.call("export_lexicon", {{"path", (empty_dictionary ? stored : target).string()}, {"format", "text"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "That file is where the dictionary is kept; choose another file to export to.");
    // Even when there is no dictionary yet, the refused export must not create the file. The entry
    // saved next is off, and since a text export leaves such entries out, an export that went
    // through would lose it.
    if (empty_dictionary) {
      EXPECT_FALSE(fs::exists(stored));
      ASSERT_TRUE(t.call("save_lexicon_entry", {{"entry", {{"written", "nginx"}, {"said", "engine x"}, {"enabled", false}}}}).ok);
    }
    const Reply listed = t.call("list_lexicon");
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.value["entries"].size(), 1u);
    EXPECT_EQ(listed.value["entries"][0]["written"], "nginx");
  }
}

// One process adding entries while another imports files, both at once:
// every entry either of them added is there afterwards, none is refused.
TEST(LexiconCommands, TwoProcessesChangingTheDictionaryAtOnceKeepEveryEntry) {
  IsolatedRoots roots;
  TempDir dir;
  constexpr int kEach = 40;
  // One entry per file, each with its own name, so no import can replace what another one added.
  for (int i = 0; i < kEach; ++i)
    write_file(dir.path / ("import" + std::to_string(i) + ".txt"),
               "imported" + std::to_string(i) + " = said\n");
  auto adder = [&] {
    TestApp t;
    std::string failures;
    for (int i = 0; i < kEach; ++i) {
      Reply r = t.call("save_lexicon_entry",
                       {{"entry", {{"written", "added" + std::to_string(i)}, {"said", "said"}}}});
      if (!r.ok) failures += r.error + "\n";
    }
    return failures;
  };
  auto importer = [&] {
    TestApp t;
    // Errors are gathered as text and returned, because this runs in the child process, where a
    // failed gtest check would not reach the parent's result.
    std::string failures;
    for (int i = 0; i < kEach; ++i) {
      Reply r = t.call("import_lexicon",
                       {{"path", (dir.path / ("import" + std::to_string(i) + ".txt")).string()}});
      if (!r.ok) failures += r.error + "\n";
    }
    return failures;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Forked before either app is made, so each process builds its own and they share only what is
  // on disk. Two processes are needed because a lock held in memory would be enough for two
  // threads.
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(pipe_fds[0]);
    // The child ends with _exit right after sending its errors. Returning instead would destroy
    // roots and dir in the child while the parent still uses them, and would run the remaining
    // tests twice.
    const std::string out = importer();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  const std::string mine = adder();
  std::string others;
  char buf[4096];
  // The read reports the end only once no write end is open, which is why the parent closes its
  // own copy first. The pipe is emptied before waitpid: a child with more output than the pipe
  // holds would block in write, and the parent would wait for it forever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) others.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_EQ(mine, "");
  EXPECT_EQ(others, "");

  // A fresh app, made after both sides are done, lists what they left behind.
  TestApp t;
  std::set<std::string> written;
  const Reply listed = t.call("list_lexicon");
  ASSERT_TRUE(listed.ok) << listed.error;
  for (const auto& e : listed.value["entries"]) written.insert(e["written"].get<std::string>());
  // Forty from each side make 80 names. If both sides could read the same dictionary and each
  // write it back with one more entry, the later write would drop the other's entry and the count
  // would fall short.
  EXPECT_EQ(written.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(written.count("added" + std::to_string(i))) << i;
    EXPECT_TRUE(written.count("imported" + std::to_string(i))) << i;
  }
}

// ---- subtitles with the written words ------------------------------------

TEST(WrittenWords, AlignmentTable) {
  // Words are filled in as offset, duration and text.
  struct Case {
    const char* what;
    std::vector<LexiconEntry> entries;
    const char* written;
    std::vector<Word> spoken;  // what the engine reports for the spoken text
    std::vector<Word> expected;
  };
  // A written word lasts from the start of its first spoken word to the end of its last, gaps
  // included: "engine" at 0 to 300 and "x" at 320 to 500 give "Nginx" 0 to 500. Several written
  // words share the time evenly by count, not by length: "ASAP" lasts 400, so its four words get
  // 100 each. The same holds where the engine joins tokens: "engine" and "x -" cover 0 to 300,
  // shared by "Nginx" and "-" at 150 each.
  const Case cases[] = {
      {"no replacement: the same words",
       {entry("Nginx", "engine x")},
       "Hello world.",
       {{100, 400, "Hello"}, {550, 500, "world."}},
       {{100, 400, "Hello"}, {550, 500, "world."}}},
      {"one written word, several spoken: their combined time",
       {entry("Nginx", "engine x")},
       "Nginx is fast.",
       {{0, 300, "engine"}, {320, 180, "x"}, {600, 100, "is"}, {700, 300, "fast."}},
       {{0, 500, "Nginx"}, {600, 100, "is"}, {700, 300, "fast."}}},
      {"punctuation the engine attaches stays with the written word",
       {entry("Nginx", "engine x")},
       "Use Nginx, now.",
       {{0, 200, "Use"}, {200, 300, "engine"}, {500, 200, "x,"}, {900, 300, "now."}},
       {{0, 200, "Use"}, {200, 500, "Nginx,"}, {900, 300, "now."}}},
      {"several written words, one spoken: they share its time",
       {entry("as soon as possible", "ASAP")},
       "Go as soon as possible please",
       {{0, 100, "Go"}, {200, 400, "ASAP"}, {700, 300, "please"}},
       {{0, 100, "Go"}, {200, 100, "as"}, {300, 100, "soon"}, {400, 100, "as"},
        {500, 100, "possible"}, {700, 300, "please"}}},
      {"several written and spoken words: the written share the spoken time",
       {entry("Dr. Who", "Doctor Who")},
       "Dr. Who waits.",
       {{0, 300, "Doctor"}, {300, 200, "Who"}, {500, 300, "waits."}},
       {{0, 250, "Dr."}, {250, 250, "Who"}, {500, 300, "waits."}}},
      {"a word the engine reports differently passes through",
       {entry("Nginx", "engine x")},
       "Nginx 42",
       {{0, 300, "engine"}, {300, 100, "x"}, {400, 300, "forty-two"}},
       {{0, 400, "Nginx"}, {400, 300, "forty-two"}}},
      {"a replacement inside a word",
       {anywhere(entry("ph", "f"))},
       "A phone.",
       {{0, 100, "A"}, {100, 400, "fone."}},
       {{0, 100, "A"}, {100, 400, "phone."}}},
      {"the engine's joined unspoken tokens",
       {entry("Nginx", "engine x")},
       "Nginx - ok",
       {{0, 200, "engine"}, {200, 100, "x -"}, {300, 100, "ok"}},
       {{0, 150, "Nginx"}, {150, 150, "-"}, {300, 100, "ok"}}},
  };
  for (const auto& c : cases) {
    const SpokenText spoken = apply_lexicon(c.written, c.entries, "en-US");
    const std::vector<Word> got = written_words(c.spoken, spoken, c.written);
    // Stops the test on a wrong count, since the loop below indexes both lists with the same k.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].text, c.expected[k].text) << c.what << " #" << k;
      EXPECT_DOUBLE_EQ(got[k].offset, c.expected[k].offset) << c.what << " #" << k;
      EXPECT_DOUBLE_EQ(got[k].duration, c.expected[k].duration) << c.what << " #" << k;
    }
  }
}

TEST(WrittenWords, CuesWithoutAnEntryStayByteIdentical) {
  // Two sentences, one cue each; only the second holds a replaced word.
  const std::string written = "Plain words here. Then Nginx.";
  const SpokenText spoken = apply_lexicon(written, {entry("Nginx", "engine x")}, "en");
  // The words as the engine would time them for the spoken text, so the replaced word appears as
  // "engine" and "x." with the full stop attached.
  const std::vector<Word> engine = {{0, 200, "Plain"},   {200, 200, "words"}, {400, 300, "here."},
                                    {900, 200, "Then"},  {1100, 300, "engine"},
                                    {1400, 200, "x."}};
  std::vector<Cue> before, after;
  // The same words are grouped twice, once as reported and once mapped back, so any difference
  // between the cues comes from the mapping.
  group_cues(engine, before);
  group_cues(written_words(engine, spoken, written), after);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(render_cues({after[0]}, false), render_cues({before[0]}, false));
  EXPECT_EQ(after[1].text, "Then Nginx.");
  // "Nginx." takes the time of "engine" and "x.", 1100 to 1600, so the cue ends where it did
  // before although its text is shorter.
  EXPECT_DOUBLE_EQ(after[1].end, before[1].end);
}
