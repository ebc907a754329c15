// The pronunciation dictionary and pause marks inside the core's jobs: what
// the engine is given, what the subtitles show, where the silences fall,
// and what a resume speaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "commands/voices.hpp"
#include "media/subtitles.hpp"
#include "script/lexicon.hpp"
#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

// One job at a time makes the engine run the chunks in order, so the recorded texts can be
// compared as a list. keepChunks leaves the chunk and pause files in the job folder, where the
// pause test measures them.
json voiceover(const std::string& script) {
  return json{{"script", script}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"}, {"pitch", "+0Hz"},
              {"volume", "+0%"}, {"jobs", 1}, {"keepChunks", true}};
}

LexiconEntry entry(const std::string& written, const std::string& said) {
  LexiconEntry e;
  e.written = written;
  e.said = said;
  return e;
}

// ASSERT_EQ returns from this helper only: if the write fails, the calling test is marked failed
// but still runs on. An empty string from write_lexicon means success.
void store_lexicon(const IsolatedRoots& roots, const std::vector<LexiconEntry>& entries) {
  ASSERT_EQ(write_lexicon(roots.data / "lexicon.json", entries), "");
}

// The texts the fake engine was given, in the order it was run.
std::vector<std::string> engine_texts(const fs::path& record) {
  // When there is no record file the stream fails to open, the loop never runs and the list is
  // empty. The preview test counts on that to show that no engine was run.
  std::vector<std::string> texts;
  std::ifstream in(record);
  // Each line of the record is one run, stored as a JSON array of its arguments. The prefix
  // --text= is 7 characters, so substr(7) leaves the bare text.
  for (std::string line; std::getline(in, line);)
    for (const auto& arg : json::parse(line))
      if (auto a = arg.get<std::string>(); a.rfind("--text=", 0) == 0) texts.push_back(a.substr(7));
  return texts;
}

double duration_ms(const fs::path& mp3) { return mp3_duration_ms(slurp(mp3)); }

// The duration ffprobe reads, in milliseconds; negative without ffprobe.
double ffprobe_ms(const fs::path& mp3) {
  // A negative value means "not measured", so callers must check for it before they compare
  // lengths.
  if (!fs::exists("/usr/bin/ffprobe")) return -1;
  const std::string command =
      "/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp3.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  // The pipe is closed before the result is judged, so the child process is reaped even when
  // nothing was read. A line counts only together with exit status 0; ffprobe prints seconds,
  // hence the factor of 1000.
  const int status = ::pclose(pipe);
  return read && status == 0 ? std::atof(line) * 1000.0 : -1;
}

// The start of every cue of an SRT file, in milliseconds.
std::vector<double> cue_starts(const std::string& srt) {
  std::vector<double> starts;
  // The arrow with its spaces is 5 characters long, so each search goes on just behind the last
  // one found. Cue text that itself held an arrow would be taken for a time line.
  for (std::size_t at = srt.find(" --> "); at != std::string::npos; at = srt.find(" --> ", at + 5)) {
    const std::string t = srt.substr(at - 12, 12);  // HH:MM:SS,mmm
    // For 01:02:03,005 this gives ((1 * 60 + 2) * 60 + 3) * 1000 + 5 = 3723005.
    starts.push_back(((std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2))) * 60 +
                      std::stoi(t.substr(6, 2))) * 1000.0 + std::stoi(t.substr(9, 3)));
  }
  return starts;
}

}  // namespace

// The engine reads the said form; the subtitles show the written one, and
// where the spoken form has as many words the file is the same as without
// the dictionary, byte for byte.
TEST(SpokenJobs, TheEngineReadsTheDictionaryAndTheSubtitlesTheScript) {
  const std::string script = "Siobhan reads the news. Then the weather follows.";
  std::string plain_srt, plain_mp3_size;
  // The run without the dictionary has to come first, because its subtitles are the reference for
  // the second run.
  for (const bool with : {false, true}) {
    IsolatedRoots roots;
    TempDir tmp;
    Scenario scenario(json{{"distinctOut", true}, {"recordFile", (tmp.path / "record").string()}});
    if (with) store_lexicon(roots, {entry("Siobhan", "Shivawn")});
    TestApp t;
    Reply r = t.call("run_voiceover", voiceover(script));
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<std::string> texts = engine_texts(tmp.path / "record");
    // The script fits in one chunk, so one run is expected; the assertion also guards texts[0]
    // below.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], with ? "Shivawn reads the news. Then the weather follows." : script);
    const std::string srt = slurp(r.value["srtPath"].get<std::string>());
    EXPECT_NE(srt.find("Siobhan"), std::string::npos) << srt;
    EXPECT_EQ(srt.find("Shivawn"), std::string::npos) << srt;
    if (with)
      EXPECT_EQ(srt, plain_srt);
    else
      plain_srt = srt;
  }
}

// Turned off, or added to for one run, through the command's arguments.
TEST(SpokenJobs, TheDictionaryCanBeTurnedOffOrAddedToForOneRun) {
  // A null member means that the argument is left out of the call, and sent is the one text the
  // engine should receive.
  struct Case {
    json lexicon, extra;
    std::string sent;
  };
  const json extra = json::array({json{{"written", "Nginx"}, {"said", "engine x"}}});
  // Leaving the argument out must act like "on". The last row shows that "off" silences only the
  // stored entries: "Dr." stays as written, while the extra entry still turns Nginx into "engine
  // x".
  const Case cases[] = {
      {nullptr, nullptr, "Doctor Who runs Nginx."},
      {"on", nullptr, "Doctor Who runs Nginx."},
      {"off", nullptr, "Dr. Who runs Nginx."},
      {nullptr, extra, "Doctor Who runs engine x."},
      {"off", extra, "Dr. Who runs engine x."},
  };
  for (const auto& c : cases) {
    IsolatedRoots roots;
    TempDir tmp;
    Scenario scenario(json{{"recordFile", (tmp.path / "record").string()}});
    store_lexicon(roots, {entry("Dr.", "Doctor")});
    TestApp t;
    json args = voiceover("Dr. Who runs Nginx.");
    // The key is left out rather than sent as a JSON null, so the null rows test the command's
    // default.
    if (!c.lexicon.is_null()) args["lexicon"] = c.lexicon;
    if (!c.extra.is_null()) args["extraLexicon"] = c.extra;
    Reply r = t.call("run_voiceover", args);
    ASSERT_TRUE(r.ok) << r.error;
    // Comparing the whole list also checks that the engine ran exactly once.
    EXPECT_EQ(engine_texts(tmp.path / "record"), std::vector<std::string>{c.sent}) << args.dump();
  }
}

// A mark's silence lands between the chunks as whole frames: the voice-over
// grows by its length and the cue after it starts where the voice resumes.
TEST(SpokenJobs, APauseMarkIsSilenceAndTheSubtitlesStayInStep) {
  const std::string before = "The first part is said here. ";
  const std::string after = "And the second part follows.";
  double plain = 0, plain_probed = 0;
  // The unmarked pass comes first and only stores its lengths; the marked pass is then measured
  // against them.
  for (const bool mark : {false, true}) {
    IsolatedRoots roots;
    TempDir tmp;
    Scenario scenario(json{{"distinctOut", true}, {"recordFile", (tmp.path / "record").string()}});
    TestApp t;
    Reply r = t.call("run_voiceover", voiceover(before + (mark ? "[pause 2s] " : "") + after));
    ASSERT_TRUE(r.ok) << r.error;
    const double total = duration_ms(r.value["outputPath"].get<std::string>());
    const double probed = ffprobe_ms(r.value["outputPath"].get<std::string>());
    for (const auto& text : engine_texts(tmp.path / "record"))
      EXPECT_EQ(text.find("pause"), std::string::npos) << text;
    if (!mark) {
      plain = total;
      plain_probed = probed;
      continue;
    }
    // The mark splits the text in two chunks, each framed by the fake
    // engine's two extra frames.
    EXPECT_NEAR(total - plain - 48, 2000, 12);
    // A decoder sees the same length.
    if (probed >= 0 && plain_probed >= 0) EXPECT_NEAR(probed - plain_probed - 48, 2000, 30);
    const fs::path dir = r.value["jobDir"].get<std::string>();
    // The second chunk starts after the first chunk's audio and the silence, so the sum of those
    // two kept files is where its first cue belongs.
    const double resumes = duration_ms(dir / "chunk_0000.mp3") + duration_ms(dir / "pause_0001.mp3");
    const std::vector<double> starts = cue_starts(slurp(r.value["srtPath"].get<std::string>()));
    // Each of the two sentences gives one cue; without this check starts[1] could read past the
    // end.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(starts[1], resumes, 30);
    EXPECT_EQ(slurp(r.value["srtPath"].get<std::string>()).find("pause"), std::string::npos);
  }
}

// Silence between paragraphs: the setting, and the job's own argument over it.
TEST(SpokenJobs, ParagraphSilenceFollowsTheSettingOrTheArgument) {
  // A null setting leaves the engine settings untouched and a null argument is not sent. extra_ms
  // is the silence expected on top of the first row's length.
  struct Case {
    json setting, argument;
    double extra_ms;
  };
  // The third row matters most: an argument of 0 must override the setting of 1000, so zero counts
  // as a given value and not as a missing one.
  const Case cases[] = {
      {nullptr, nullptr, 0},
      {1000, nullptr, 1000},
      {1000, 0, 0},
      {nullptr, 2400, 2400},
  };
  double plain = 0;
  for (const auto& c : cases) {
    IsolatedRoots roots;
    Scenario scenario(json{{"distinctOut", true}});
    TestApp t;
    if (!c.setting.is_null()) {
      Reply set = t.call("set_engine_settings", json{{"paragraphPauseMs", c.setting}});
      ASSERT_TRUE(set.ok) << set.error;
      // The setting is read back, so a failure here is told apart from a job that ignores a stored
      // setting.
      EXPECT_EQ(t.call("get_engine_settings").value["paragraphPauseMs"], c.setting);
    }
    json args = voiceover("One paragraph ends.\n\nAnother begins.");
    if (!c.argument.is_null()) args["paragraphPauseMs"] = c.argument;
    Reply r = t.call("run_voiceover", args);
    ASSERT_TRUE(r.ok) << r.error;
    const double total = duration_ms(r.value["outputPath"].get<std::string>());
    // The loop variable is a reference, so its address identifies the row; with a copy this would
    // never be true. The first row sets the baseline and is then compared with itself.
    if (&c == &cases[0]) plain = total;
    // Without silence the paragraphs are one chunk; with it, two, each
    // with its own two framing frames from the fake engine.
    const double framing = c.extra_ms > 0 ? 48 : 0;
    EXPECT_NEAR(total - plain - framing, c.extra_ms, 12) << c.setting << " " << c.argument;
  }
}

// All the refused calls share one set of roots and one record, so the checks after the loop cover
// every one of them.
TEST(SpokenJobs, BadMarksBadEntriesAndBadSettingsAreRefusedBeforeAnyEngineRun) {
  IsolatedRoots roots;
  TempDir tmp;
  Scenario scenario(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  json bad_mark = voiceover("Fine.\nThen [pause 2 minutes] more.");
  // The script is only 24 characters long, but twelve words of 300 characters, eleven spaces and
  // the full stop make 3612. The limit must therefore be checked after the replacement.
  json too_long = voiceover("x x x x x x x x x x x x.");
  too_long["extraLexicon"] = json::array({json{{"written", "x"}, {"said", std::string(300, 'y')}}});
  json bad_pause = voiceover("Fine.");
  // One above the largest value allowed.
  bad_pause["paragraphPauseMs"] = 60001;
  json bad_use = voiceover("Fine.");
  bad_use["lexicon"] = "maybe";
  const std::pair<json, std::string> cases[] = {
      {bad_mark, "Line 2: [pause 2 minutes] \xE2\x80\x94 write the pause as seconds (2s) or milliseconds "
                 "(800ms), up to 60 s."},
      {too_long, "Chunk 1 (\"x x x x x x x x x x x x.\") becomes 3612 characters long through the "
                 "pronunciation dictionary; the engine takes up to 3200 at once. Change its entries."},
      {bad_pause, "run_voiceover: paragraphPauseMs must be a whole number of milliseconds from 0 to 60000."},
      {bad_use, "run_voiceover: lexicon must be \"on\" or \"off\"."},
  };
  for (const auto& [args, error] : cases) {
    Reply r = t.call("run_voiceover", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, error);
  }
  // Refusal has to come before the job folder is made, not just before the engine is started.
  EXPECT_FALSE(fs::exists(roots.cache / "jobs"));
  EXPECT_FALSE(fs::exists(tmp.path / "record"));
  EXPECT_FALSE(t.call("set_engine_settings", json{{"paragraphPauseMs", -5}}).ok);
}

// A job stopped half-way speaks the rest as it was planned, even after the
// dictionary changed: the same bytes as a run that never stopped.
TEST(SpokenJobs, AResumeSpeaksWhatTheJobPlannedAfterTheDictionaryChanged) {
  std::string script;
  // The marks cut the script into three chunks, one for each part, and the last mark has no text
  // after it.
  for (int i = 0; i < 3; ++i)
    script += "Nginx part " + std::to_string(i) + " " + std::string(300, 'a') + ". [pause 1s] ";
  // The roots outlive all three runs, so the stopped job's folder is still there for the resume.
  // Each scenario and app ends with its block before the next is set up.
  IsolatedRoots roots;
  store_lexicon(roots, {entry("Nginx", "engine x")});
  std::string whole;
  {
    Scenario scenario(json{{"distinctOut", true}});
    TestApp t;
    Reply r = t.call("run_voiceover", voiceover(script));
    ASSERT_TRUE(r.ok) << r.error;
    whole = slurp(r.value["outputPath"].get<std::string>());
  }
  std::string dir;
  {
    // Only the third chunk contains "part 2", so the first two are finished when the job stops.
    Scenario scenario(json{{"distinctOut", true}, {"failWhenTextContains", "part 2"}});
    TestApp t;
    Reply r = t.call("run_voiceover", voiceover(script));
    ASSERT_TRUE(r.ok) << r.error;
    // An engine failure is reported inside a successful reply: ok stays true and failed tells that
    // the job is incomplete.
    ASSERT_EQ(r.value["failed"], true);
    dir = r.value["jobDir"].get<std::string>();
  }
  // Both new entries would touch the chunk still to be spoken: planned afresh, it would begin "en
  // jinks piece 2" instead of "engine x part 2".
  store_lexicon(roots, {entry("Nginx", "en jinks"), entry("part", "piece")});
  Scenario scenario(json{{"distinctOut", true}});
  TestApp t;
  json resume = json{{"jobDir", dir}, {"script", script}};
  Reply r = t.call("run_voiceover", resume);
  ASSERT_TRUE(r.ok) << r.error;
  // The count includes the two chunks finished before the stop.
  EXPECT_EQ(r.value["completed"], 3);
  EXPECT_EQ(slurp(r.value["outputPath"].get<std::string>()), whole);
  const std::string srt = slurp(r.value["srtPath"].get<std::string>());
  EXPECT_NE(srt.find("Nginx part 2"), std::string::npos) << srt;
}

namespace {

// The number in each pair picks the voice: 0 is the English one, 1 the French one. With no gap
// between lines and loudness off, a change in total length comes from the lines themselves.
json podcast(const std::vector<std::pair<int, std::string>>& lines) {
  json dialogues = json::array();
  for (const auto& [who, text] : lines) dialogues.push_back(json{{"characterIndex", who}, {"text", text}});
  return json{{"request", json{{"characters", json::array({json{{"voiceId", "en-US-AriaNeural"}},
                                                           json{{"voiceId", "fr-FR-DeniseNeural"}}})},
                               {"dialogues", dialogues},
                               {"gapMs", 0}}},
              {"jobs", 1},
              {"loudness", "off"}};
}

}  // namespace

// Each line is read with the entries of its voice's language, and a mark
// inside a line is silence inside its segment, never read out.
TEST(SpokenJobs, PodcastLinesReadTheDictionaryAndPauseInside) {
  double plain = 0;
  for (const bool mark : {false, true}) {
    IsolatedRoots roots;
    TempDir tmp;
    Scenario scenario(json{{"distinctOut", true}, {"recordFile", (tmp.path / "record").string()}});
    LexiconEntry english = entry("Nginx", "engine x");
    // "en" covers the en-US voice but not the fr-FR one, so the second line must keep Nginx as
    // written.
    english.language = "en";
    store_lexicon(roots, {english});
    TestApp t;
    Reply r = t.call("run_podcast", podcast({{0, std::string("Nginx is fast.") + (mark ? " [pause 1.5s]" : "") +
                                                     " Really fast."},
                                              {1, "Nginx est rapide."}}));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["failed"], false) << r.value.dump();
    const std::vector<std::string> sent = engine_texts(tmp.path / "record");
    // The mark splits the first line into two runs, and the blanks around it are not sent to the
    // engine.
    const std::vector<std::string> expected =
        mark ? std::vector<std::string>{"engine x is fast.", "Really fast.", "Nginx est rapide."}
             : std::vector<std::string>{"engine x is fast. Really fast.", "Nginx est rapide."};
    EXPECT_EQ(sent, expected);
    const double total = duration_ms(r.value["outputPath"].get<std::string>());
    if (!mark) {
      plain = total;
      continue;
    }
    // 1500 ms is 62.5 frames of 24 ms, so 62 frames (1488 ms) and 63 frames (1512 ms) both lie
    // just at the tolerance.
    EXPECT_NEAR(total - plain - 48, 1500, 12);
    // Only the lines' segments are left beside the podcast.
    const fs::path dir = r.value["jobDir"].get<std::string>();
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().extension() == ".mp3" && f.path().filename() != "podcast.mp3") names.push_back(f.path().filename());
    // A directory iterator gives its entries in no set order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"seg_0000.mp3", "seg_0001.mp3"}));
  }
}

TEST(SpokenJobs, APodcastWithABadMarkIsRefusedNamingTheLine) {
  IsolatedRoots roots;
  TempDir tmp;
  Scenario scenario(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  Reply r = t.call("run_podcast", podcast({{0, "Fine."}, {1, "Wait [pause 90s] here."}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Line 2: [pause 90s] \xE2\x80\x94 write the pause as seconds (2s) or milliseconds (800ms), "
                     "up to 60 s.");
  EXPECT_FALSE(fs::exists(roots.cache / "podcasts"));
  EXPECT_FALSE(fs::exists(tmp.path / "record"));
}

// A stopped podcast resumes with the entries it started with.
TEST(SpokenJobs, APodcastResumesWithTheEntriesItStartedWith) {
  IsolatedRoots roots;
  TempDir tmp;
  store_lexicon(roots, {entry("Nginx", "engine x")});
  std::string dir;
  {
    Scenario scenario(json{{"failWhenTextContains", "second"}});
    TestApp t;
    Reply r = t.call("run_podcast", podcast({{0, "Nginx first."}, {0, "Nginx second."}}));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["failed"], true);
    dir = r.value["jobDir"].get<std::string>();
  }
  store_lexicon(roots, {entry("Nginx", "en jinks")});
  // Only the resume writes a record, so the list below holds nothing from the stopped run.
  Scenario scenario(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  // Characters and dialogues are sent empty, so the lines to speak have to come from the job
  // folder. Here jobDir belongs inside the request, unlike in a voice-over.
  json resume = json{{"request", json{{"characters", json::array()}, {"dialogues", json::array()}, {"jobDir", dir}}}};
  Reply r = t.call("run_podcast", resume);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["failed"], false);
  // A single text shows two things: the finished first line is not spoken again, and the second
  // still uses the old entry.
  EXPECT_EQ(engine_texts(tmp.path / "record"), std::vector<std::string>{"engine x second."});
}

// A preview reads the dictionary, and is stored under what was said: a
// changed entry is heard at once, no entry keeps today's file name.
TEST(SpokenJobs, APreviewReadsTheDictionaryAndIsKeptUnderWhatWasSaid) {
  IsolatedRoots roots;
  TempDir tmp;
  Scenario scenario(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  const json args = json{{"shortName", "en-US-AriaNeural"}, {"text", "Nginx [pause 1s] works."}};
  // The steps share their roots and depend on their order: the third finds the preview that the
  // second stored. An empty sent means that no engine run is expected.
  const struct {
    std::vector<LexiconEntry> entries;
    std::string sent;
  } steps[] = {
      {{}, "Nginx works."},
      {{entry("Nginx", "engine x")}, "engine x works."},
      {{entry("Nginx", "engine x")}, ""},  // the stored preview, no engine run
      {{entry("Nginx", "en jinks")}, "en jinks works."},
  };
  for (const auto& step : steps) {
    store_lexicon(roots, step.entries);
    // Removing the record limits the list below to this step. In the first step there is nothing
    // to remove, which fs::remove does not treat as an error.
    fs::remove(tmp.path / "record");
    Reply r = t.call("preview_voice", args);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<std::string> sent = engine_texts(tmp.path / "record");
    EXPECT_EQ(sent, step.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{step.sent});
  }
  Reply off = t.call("preview_voice", json{{"shortName", "en-US-AriaNeural"}, {"text", "Plain words."}, {"lexicon", "off"}});
  ASSERT_TRUE(off.ok) << off.error;
  // The name is built from the voice and the plain text alone.
  EXPECT_TRUE(fs::exists(roots.data / "previews" / preview_file_name("en-US-AriaNeural", "Plain words.")));
}
