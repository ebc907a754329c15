// Subtitle export: word-timing parsing, cue grouping, MP3 frame timing and
// the SRT/WebVTT text, through the pieces and through the command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "media/subtitles.hpp"
#include "base/trim.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::slurp;
using narrafon::test::write_file;
using narrafon::test::TempDir;
using narrafon::test::TestApp;

namespace {

namespace fs = std::filesystem;

// One Layer III frame: version bits (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5),
// bit-rate and sample-rate indices, padding; body filled with zeros.
std::string frame(int version, int bitrate_index, int rate_index, int padding,
                  std::size_t length) {
  std::string f(length, '\0');
  f[0] = '\xFF';
  f[1] = static_cast<char>(0xE0 | (version << 3) | (1 << 1) | 1);
  f[2] = static_cast<char>((bitrate_index << 4) | (rate_index << 2) | (padding << 1));
  return f;
}

// MPEG-2, 24 kHz, 48 kbit/s: 144-byte frames of 24 ms, as the engine writes.
std::string mpeg2_frames(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += frame(2, 6, 1, 0, 144);
  return out;
}

std::string words_json(const std::vector<Word>& words) {
  json a = json::array();
  for (const auto& w : words)
    a.push_back({{"offset", w.offset}, {"duration", w.duration}, {"text", w.text}});
  return a.dump();
}

std::vector<Cue> cues_of(const std::vector<Word>& words) {
  std::vector<Cue> cues;
  group_cues(words, cues);
  return cues;
}

std::vector<std::string> texts(const std::vector<Cue>& cues) {
  std::vector<std::string> out;
  for (const auto& c : cues) out.push_back(c.text);
  return out;
}

}  // namespace

TEST(WordTimings, MalformedFilesContributeNoWords) {
  const char* bad[] = {
      "",
      "{}",
      R"({"offset":0,"duration":1,"text":"a"})",
      R"([{"offset":0,"duration":1,"text":"a"}] x)",
      R"([{"offset":0,"duration":1,"text":"a"})",
      R"([{"offset":0,"duration":1,"text":"a"}, 3])",
      R"([{"offset":0,"duration":1,"text":"a"}, {"offset":5,"duration":1}])",
      R"([{"offset":"0","duration":1,"text":"a"}])",
      R"([{"offset":0,"duration":null,"text":"a"}])",
      R"([{"offset":0,"duration":1,"text":7}])",
      R"([{"offset":1e999,"duration":1,"text":"a"}])",
      "[{\"offset\":0,\"duration\":1,\"text\":\"caf\xE9\"}]",  // Latin-1, not UTF-8
  };
  for (const char* text : bad) EXPECT_TRUE(parse_word_timings(text).empty()) << text;
}

TEST(WordTimings, AcceptsFractionsWhitespaceAndExtraMembersInFileOrder) {
  auto words = parse_word_timings(
      " \n[{\"offset\":250.5,\"duration\":10,\"text\":\"b\",\"boundary\":\"Word\"},"
      " {\"text\":\"a\",\"duration\":0.25,\"offset\":100}]\r\n");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "b");
  EXPECT_DOUBLE_EQ(words[0].offset, 250.5);
  EXPECT_EQ(words[1].text, "a");
  EXPECT_DOUBLE_EQ(words[1].duration, 0.25);
  EXPECT_TRUE(parse_word_timings("[]").empty());
}

// Engine files are read by a quick reader that hands anything unusual to
// the general parser; both must give the same words.
TEST(WordTimings, QuickAndGeneralReadingsAgree) {
  const char* numbers[] = {
      "0",   "-0",     "250",  "-17",   "123456789012345678", "1234567890123456789",
      "0.1", "280.0",  "-0.0", "0.3",   "123456.789012345",   "1234567.890123456789",
      "1e2", "2.5E-3", "1e-400", "9007199254740993", "18446744073709551617",
  };
  for (const char* n : numbers) {
    std::string text = std::string("[{\"offset\":") + n + ",\"duration\":1,\"text\":\"a\"}]";
    auto words = parse_word_timings(text);
    ASSERT_EQ(words.size(), 1u) << n;
    double expected = json::parse(n).get<double>();
    EXPECT_EQ(words[0].offset, expected) << n;
    EXPECT_EQ(std::signbit(words[0].offset), std::signbit(expected)) << n;
  }
  struct Case {
    const char* name;
    std::string file;
    std::string text;  // the one word's text; empty: no words
  } cases[] = {
      {"escapes", R"([{"offset":1,"duration":1,"text":"\"a\"\\b\/\n\t"}])", "\"a\"\\b/\n\t"},
      {"unicode escape", R"([{"offset":1,"duration":1,"text":"caf\u00e9 \ud83d\ude00"}])",
       "caf\u00e9 \U0001F600"},
      {"utf-8", "[{\"offset\":1,\"duration\":1,\"text\":\"\u043c\u0438\u0440\u3002\"}]",
       "\u043c\u0438\u0440\u3002"},
      {"byte-order mark", "\xEF\xBB\xBF[{\"offset\":1,\"duration\":1,\"text\":\"a\"}]", "a"},
      {"escaped member name", R"([{"off\u0073et":1,"duration":1,"text":"a"}])", "a"},
      {"repeated member", R"([{"offset":1,"duration":1,"text":"a","text":"b"}])", "b"},
      {"nested extra member", R"([{"offset":1,"duration":1,"text":"a","x":{"y":[1,true]}}])", "a"},
      {"extra literals", R"([{"offset":1,"x":null,"y":false,"duration":1,"text":"a"}])", "a"},
      {"overlong utf-8", "[{\"offset\":1,\"duration\":1,\"text\":\"\xC0\xAF\"}]", ""},
      {"surrogate in utf-8", "[{\"offset\":1,\"duration\":1,\"text\":\"\xED\xA0\x80\"}]", ""},
      {"control character", "[{\"offset\":1,\"duration\":1,\"text\":\"a\tb\"}]", ""},
      {"leading zero", R"([{"offset":01,"duration":1,"text":"a"}])", ""},
      {"bare point", R"([{"offset":1.,"duration":1,"text":"a"}])", ""},
      {"bad escape", R"([{"offset":1,"duration":1,"text":"\x"}])", ""},
      {"empty element", R"([{}])", ""},
      {"trailing comma", R"([{"offset":1,"duration":1,"text":"a"},])", ""},
  };
  for (const auto& c : cases) {
    auto words = parse_word_timings(c.file);
    if (c.text.empty()) {
      EXPECT_TRUE(words.empty()) << c.name;
    } else {
      ASSERT_EQ(words.size(), 1u) << c.name;
      EXPECT_EQ(words[0].text, c.text) << c.name;
      EXPECT_EQ(words[0].offset, 1) << c.name;
    }
  }
}

TEST(TrimWhiteSpace, AsciiAndUnicodeBlanksOnly) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {" \t\n\v\f\rword\r\f\v\n\t ", "word"},
      {"\x1c\x1f word \x1f", "\x1c\x1f word \x1f"},  // separators, not white space
      {"\u00a0\u3000\u2028word\u0085\u202f", "word"},
      {"\u00e9 inner  space \u00e9", "\u00e9 inner  space \u00e9"},
      {" \u00a0 ", ""},
      {"bad\xff ", "bad\xff"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(CueGrouping, SentenceEndsGapsWordCountAndLength) {
  // The worked example: closed by the full stop.
  auto cues = cues_of({{100, 400, "Hello"}, {550, 500, "world."}, {1100, 100, "Next"}});
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "Hello world.");
  EXPECT_DOUBLE_EQ(cues[0].start, 100);
  EXPECT_DOUBLE_EQ(cues[0].end, 1050);

  // Exactly 700 ms after the cue's end joins; 701 ms opens a new cue.
  EXPECT_EQ(texts(cues_of({{0, 100, "a"}, {800, 100, "b"}})),
            std::vector<std::string>{"a b"});
  EXPECT_EQ(texts(cues_of({{0, 100, "a"}, {801, 100, "b"}})),
            (std::vector<std::string>{"a", "b"}));
  for (const char* mark : {"!", "?", "."})
    EXPECT_EQ(cues_of({{0, 1, std::string("a") + mark}, {1, 1, "b"}}).size(), 2u);

  // The fifteenth word opens a new cue.
  std::vector<Word> many;
  for (int i = 0; i < 15; ++i) many.push_back({i * 10.0, 10, "w"});
  auto by_count = cues_of(many);
  ASSERT_EQ(by_count.size(), 2u);
  EXPECT_EQ(by_count[1].text, "w");
}

TEST(CueGrouping, LengthLimitCountsScalarValues) {
  auto word = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xC3\xA9";  // é, two bytes each
    return s;
  };
  // 41 + 1 + 42 = 84: joins. 41 + 1 + 43 = 85: new cue.
  EXPECT_EQ(cues_of({{0, 1, word(41)}, {1, 1, word(42)}}).size(), 1u);
  EXPECT_EQ(cues_of({{0, 1, word(41)}, {1, 1, word(43)}}).size(), 2u);
}

// Chinese and Japanese, written without spaces: words join as written, and
// cues end at their sentence ends, also inside one long timing entry (the
// engine gives such text as runs that end at clause punctuation, or not at
// all).
TEST(CueGrouping, TextWithoutSpacesGetsNoSpacesAndEndsCuesAtSentences) {
  const struct {
    std::vector<Word> words;
    std::vector<std::string> cues;
  } cases[] = {
      // Clause by clause: no space after 、 and none between kana and kanji.
      {{{0, 500, "こんにちは、"}, {500, 500, "日本語です。"}, {1000, 500, "よろしく。"}},
       {"こんにちは、日本語です。", "よろしく。"}},
      // One entry for a whole paragraph: one cue per sentence.
      {{{0, 900, "你好！我是小明。这是预览？"}}, {"你好！", "我是小明。", "这是预览？"}},
      // A closing bracket stays with its sentence.
      {{{0, 600, "「はい。」そうです。"}}, {"「はい。」", "そうです。"}},
      // Latin beside kana: no space where either side is CJK.
      {{{0, 100, "Narrafon"}, {100, 100, "TTSです。"}, {200, 100, "はい、"}, {300, 100, "OK."}},
       {"Narrafon TTSです。", "はい、OK."}},
      // Thai puts spaces between phrases, where the engine's entries end.
      {{{0, 100, "สวัสดี"}, {100, 100, "ฉันชื่อนารา"}}, {"สวัสดี ฉันชื่อนารา"}},
      // Hangul is written with spaces, and keeps them.
      {{{0, 100, "안녕하세요,"}, {100, 100, "반갑습니다."}}, {"안녕하세요, 반갑습니다."}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(cues_of(c.words)), c.cues) << c.words[0].text;

  // A split entry's time is shared out by characters, end to end.
  const auto cues = cues_of({{1000, 900, "你好！我是小明。"}});
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_DOUBLE_EQ(cues[0].start, 1000);
  EXPECT_DOUBLE_EQ(cues[0].end, 1000 + 900 * 3 / 8.0);
  EXPECT_DOUBLE_EQ(cues[1].start, cues[0].end);
  EXPECT_DOUBLE_EQ(cues[1].end, 1900);
}

TEST(CueGrouping, BlankWordsAreSkippedAndEndFollowsLastWord) {
  // The blank word neither closes the cue nor moves its end.
  auto cues = cues_of({{0, 100, " Hi "}, {5000, 100, " \xE3\x80\x80 "}, {600, 50, "there"}});
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "Hi there");
  EXPECT_DOUBLE_EQ(cues[0].end, 650);
  // A later word ending earlier pulls the end back.
  cues = cues_of({{0, 1000, "long"}, {100, 10, "short"}});
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_DOUBLE_EQ(cues[0].end, 110);
  EXPECT_TRUE(cues_of({{0, 1, ""}, {1, 1, "  "}}).empty());
}

TEST(CueTimes, RoundingNegativesAndLongHours) {
  EXPECT_EQ(format_cue_time(3723004.5, ','), "01:02:03,005");
  EXPECT_EQ(format_cue_time(3723004.5, '.'), "01:02:03.005");
  EXPECT_EQ(format_cue_time(1249.4, ','), "00:00:01,249");
  EXPECT_EQ(format_cue_time(-20, ','), "00:00:00,000");
  EXPECT_EQ(format_cue_time(100.0 * 3600000 + 59999.5, ','), "100:01:00,000");
}

TEST(CueRendering, SrtAndWebVttMatchTheDocumentedForm) {
  std::vector<Cue> cues = {{"Hello world.", 1250, 3900}, {"Zero", 5000, 5000}};
  EXPECT_EQ(render_cues(cues, false),
            "1\n00:00:01,250 --> 00:00:03,900\nHello world.\n\n"
            "2\n00:00:05,000 --> 00:00:05,001\nZero\n\n");
  EXPECT_EQ(render_cues(cues, true),
            "WEBVTT\n\n"
            "00:00:01.250 --> 00:00:03.900\nHello world.\n\n"
            "00:00:05.000 --> 00:00:05.001\nZero\n\n");
}

TEST(Mp3Duration, WalksLayerThreeFrameHeaders) {
  // MPEG-1 44.1 kHz 128 kbit/s: 417 bytes, 418 with padding, 1152 samples.
  std::string mpeg1 = frame(3, 9, 0, 0, 417) + frame(3, 9, 0, 1, 418);
  // MPEG-2.5 8 kHz 8 kbit/s: 72*8000/8000 = 72 bytes, 576 samples = 72 ms.
  std::string mpeg25 = frame(0, 1, 2, 0, 72);
  std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + std::string(128, '\x00');
  std::string xing = frame(2, 6, 1, 0, 144);
  xing.replace(20, 4, "Xing");
  struct Case {
    const char* name;
    std::string bytes;
    double ms;
  } cases[] = {
      {"engine output", mpeg2_frames(10), 240},
      {"mpeg-1 with padding", mpeg1, 2 * 1152.0 / 44100 * 1000},
      {"mpeg-2.5", mpeg25, 72},
      {"id3v2 tag first", id3 + mpeg2_frames(3), 72},
      {"junk between frames", mpeg2_frames(2) + "junk\xFF\x00" + mpeg2_frames(2), 96},
      {"xing frame counts as a frame", xing + mpeg2_frames(2), 72},
      {"last frame cut short still counts", mpeg2_frames(2) + mpeg2_frames(1).substr(0, 10), 72},
      {"a bare header at the very end", mpeg2_frames(1) + mpeg2_frames(1).substr(0, 4), 48},
      {"shorter than a header", "\xFF\xF3\x64", 0},
      {"empty", "", 0},
      // Not headers: reserved version, Layer II, free and bad bit rates,
      // reserved sample rate.
      {"reserved version", frame(1, 6, 1, 0, 144), 0},
      {"layer two", std::string("\xFF\xF5\x64\xC0", 4) + std::string(140, '\0'), 0},
      {"free bit rate", frame(2, 0, 1, 0, 144), 0},
      {"bad bit rate", frame(2, 15, 1, 0, 144), 0},
      {"reserved sample rate", frame(2, 6, 3, 0, 144), 0},
      // Text that is no header is stepped over byte by byte.
      {"text before frames", std::string("TAG") + mpeg2_frames(2), 48},
  };
  for (const auto& c : cases) EXPECT_NEAR(mp3_duration_ms(c.bytes), c.ms, 1e-9) << c.name;
}

// ---- the command ----------------------------------------------------------

namespace {

json args_for(const std::vector<fs::path>& subs, const std::vector<fs::path>& chunks,
              const std::string& format, const fs::path& out) {
  json s = json::array(), c = json::array();
  for (const auto& p : subs) s.push_back(p.string());
  for (const auto& p : chunks) c.push_back(p.string());
  return {{"subPaths", s}, {"chunkPaths", c}, {"format", format}, {"outputPath", out.string()}};
}

}  // namespace

TEST(ExportSubtitles, ShiftsLaterChunksByMeasuredAudioAndNeverJoinsAcrossChunks) {
  TempDir dir;
  TestApp t;
  auto s0 = dir.path / "chunk_0000.json", s1 = dir.path / "chunk_0001.json";
  auto c0 = dir.path / "chunk_0000.mp3", c1 = dir.path / "chunk_0001.mp3";
  write_file(s0, words_json({{0, 300, "First"}, {400, 300, "part"}}));
  write_file(s1, words_json({{0, 300, "second"}, {400, 300, "part."}}));
  write_file(c0, mpeg2_frames(100));  // 2400 ms
  write_file(c1, mpeg2_frames(5));
  auto out = dir.path / "output.srt";

  Reply r = t.call("export_subtitles", args_for({s0, s1}, {c0, c1}, "srt", out));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, out.string());
  EXPECT_EQ(slurp(out),
            "1\n00:00:00,000 --> 00:00:00,700\nFirst part\n\n"
            "2\n00:00:02,400 --> 00:00:03,100\nsecond part.\n\n");
}

TEST(ExportSubtitles, FormatChoiceIgnoresAsciiCaseOnlyForVtt) {
  TempDir dir;
  TestApp t;
  auto s0 = dir.path / "w.json";
  write_file(s0, words_json({{100, 400, "Hello"}, {550, 500, "world."}}));
  const std::string srt = "1\n00:00:00,100 --> 00:00:01,050\nHello world.\n\n";
  const std::string vtt = "WEBVTT\n\n00:00:00.100 --> 00:00:01.050\nHello world.\n\n";
  struct Case {
    const char* format;
    const std::string& expected;
  } cases[] = {{"vtt", vtt}, {"VTT", vtt}, {"vTt", vtt}, {"srt", srt},
               {"webvtt", srt}, {"", srt}, {"vtt ", srt}};
  for (const auto& c : cases) {
    auto out = dir.path / "out.txt";
    Reply r = t.call("export_subtitles", args_for({s0}, {}, c.format, out));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(slurp(out), c.expected) << c.format;
  }
}

TEST(ExportSubtitles, BadInputsAreAbsorbedOrReported) {
  TempDir dir;
  TestApp t;
  auto good = dir.path / "good.json", bad = dir.path / "bad.json";
  write_file(good, words_json({{10, 20, "kept"}}));
  write_file(bad, "[{\"offset\":0}]");
  auto out = dir.path / "sub" / "dir" / "out.srt";

  Reply empty = t.call("export_subtitles", args_for({}, {}, "srt", out));
  EXPECT_EQ(empty.error, "No timing data is available for subtitles.");
  Reply none = t.call("export_subtitles",
                      args_for({bad, dir.path / "missing.json"}, {}, "srt", out));
  EXPECT_EQ(none.error, "No subtitle text could be generated.");
  EXPECT_FALSE(fs::exists(out));

  // An unreadable chunk adds 0 ms; the missing timing file adds no words;
  // the folder of the output is created and an existing file replaced.
  fs::create_directories(out.parent_path());
  write_file(out, std::string(5000, 'x'));
  Reply r = t.call("export_subtitles",
                   args_for({dir.path / "missing.json", good}, {dir.path / "nope.mp3"},
                            "srt", out));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(out), "1\n00:00:00,010 --> 00:00:00,030\nkept\n\n");

  auto fresh = dir.path / "new" / "deeper" / "out.vtt";
  ASSERT_TRUE(t.call("export_subtitles", args_for({good}, {}, "vtt", fresh)).ok);
  EXPECT_TRUE(fs::exists(fresh));

  // A timing file without a partner chunk is still placed.
  auto c0 = dir.path / "c0.mp3";
  write_file(c0, mpeg2_frames(10));
  ASSERT_TRUE(t.call("export_subtitles", args_for({good, good, good}, {c0}, "srt", out)).ok);
  EXPECT_EQ(slurp(out),
            "1\n00:00:00,010 --> 00:00:00,030\nkept\n\n"
            "2\n00:00:00,250 --> 00:00:00,270\nkept\n\n"
            "3\n00:00:00,250 --> 00:00:00,270\nkept\n\n");

  // The output's folder cannot exist below a regular file.
  Reply blocked = t.call("export_subtitles",
                         args_for({good}, {}, "srt", good / "out.srt"));
  EXPECT_EQ(blocked.error.rfind("failed to write subtitles: Not a directory (os error 20)", 0), 0u)
      << blocked.error;
}

// The output is never one of the inputs; devices, FIFOs and huge timing
// files are unreadable inputs (no words, 0 ms), never read without end.
TEST(ExportSubtitles, InputsAreNeverOverwrittenOrReadWithoutEnd) {
  TempDir dir;
  TestApp t;
  auto good = dir.path / "good.json", chunk = dir.path / "c0.mp3";
  write_file(good, words_json({{10, 20, "kept"}}));
  write_file(chunk, mpeg2_frames(10));
  const std::string refused = "The subtitle file cannot be one of the audio chunks or timing files.";
  for (const auto& out : {chunk, good, dir.path / "." / "c0.mp3"}) {
    Reply r = t.call("export_subtitles", args_for({good}, {chunk}, "srt", out));
    EXPECT_EQ(r.error, refused) << out;
  }
  EXPECT_EQ(slurp(chunk), mpeg2_frames(10));

  auto fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto huge = dir.path / "huge.json";
  std::ofstream(huge).close();
  fs::resize_file(huge, (64u << 20) + 1);  // sparse: takes no room
  auto out = dir.path / "out.srt";
  Reply r = t.call("export_subtitles",
                   args_for({"/dev/zero", fifo, huge, good}, {"/dev/zero", fifo, chunk}, "srt", out));
  ASSERT_TRUE(r.ok) << r.error;
  // Only the last timing file has words, shifted by the one real chunk.
  EXPECT_EQ(slurp(out), "1\n00:00:00,250 --> 00:00:00,270\nkept\n\n");

  // A NUL would cut the output path short: refused like any bad path.
  Reply nul = t.call("export_subtitles",
                     args_for({good}, {}, "srt", dir.path / std::string("c0.mp3\0.srt", 11)));
  EXPECT_EQ(nul.error, "failed to write subtitles: Invalid argument (os error 22)");
  EXPECT_EQ(slurp(chunk), mpeg2_frames(10));
}
