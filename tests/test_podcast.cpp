// Podcasts against the scriptable fake engine: segments, silence between
// lines, setting texts, refusals, retries and cancel.
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "support.hpp"

using namespace narrafon;
using narrafon::test::Scenario;
using narrafon::test::slurp;
using narrafon::test::fake_engine;
using narrafon::test::IsolatedRoots;
using narrafon::test::TempDir;
using narrafon::test::TestApp;
namespace fs = std::filesystem;

namespace {

// Reads one JSON array of arguments per line, one line per engine run, so the size of the result
// is the number of runs, retries included. A missing file gives an empty result, not an error.
std::vector<json> runs(const fs::path& record) {
  std::vector<json> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The folder's working files; the voice-source marker the core puts in
// every podcast folder is checked on its own.
std::vector<std::string> names_in(const fs::path& dir) {
  // Directory iteration has no fixed order, so the names are sorted to let tests compare them with
  // a literal list and take the first one.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != ".voice-source") out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::string silence(std::size_t frames) {
  // A frame is 144 bytes: four header bytes and 140 zeros. The zeros are added by count because a
  // plain literal would end at the first one.
  std::string frame = "\xFF\xF3\x64\xC0" + std::string(140, '\0');
  std::string out;
  for (std::size_t i = 0; i < frames; ++i) out += frame;
  return out;
}

// Members in extra replace the ones set here, which is how a case can send a characterIndex of -1
// that the unsigned parameter cannot carry.
json line(std::uint64_t character, const std::string& text, json extra = json::object()) {
  json l = {{"characterIndex", character}, {"text", text}};
  l.update(extra);
  return l;
}

// Character 0 is Ann and character 1 is Bob, which the expected voices rely on. The extra members,
// such as gapMs, go inside the inner request, while jobs stands beside it.
json request(json dialogues, json extra = json::object()) {
  json r = {{"name", "Show"},
            {"characters", {{{"name", "Ann"}, {"voiceId", "en-US-AriaNeural"}},
                            {{"name", "Bob"}, {"voiceId", "en-GB-RyanNeural"}}}},
            {"dialogues", std::move(dialogues)}};
  r.update(extra);
  // One line at a time: these cases follow the engine runs in order
  // (test_workers covers several at once).
  return {{"request", r}, {"jobs", 1}};
}

// The only podcast folder under the isolated cache root.
fs::path podcast_dir(const IsolatedRoots& roots) {
  auto names = names_in(roots.cache / "podcasts");
  // The check only records a failure and goes on, so at() is used below: with no folder it throws
  // instead of reading past the end.
  EXPECT_EQ(names.size(), 1u);
  return roots.cache / "podcasts" / names.at(0);
}

// Sets the cancel flag from inside the job, when a given line has finished:
// the same moment a user's cancel would land while the next check is due.
class CancelAfter final : public EventSink {
 public:
  // The state must be the same object the App under test uses, or the cancel would not reach the
  // running job.
  CancelAfter(GenerationState& state, std::uint64_t line) : state_(state), line_(line) {}
  void emit(const std::string&, const json& payload) override {
    // Progress is sent after a line has finished, so the flag is set between that line and the
    // check before the next one.
    if (payload["completed"] == line_) state_.cancel_all();
  }

 private:
  GenerationState& state_;
  std::uint64_t line_;
};

// Sends a command through an App the test has built around its own event sink and blocks until the
// reply comes. The callback holds a reference to the local promise, which is valid because this
// function does not return before the answer is set.
Reply call(App& app, const std::string& name, json args) {
  std::promise<Reply> answer;
  dispatch(app, name, std::move(args), [&answer](Reply r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

}  // namespace

TEST(GeneratePodcast, WorkedExample) {
  IsolatedRoots roots;
  TempDir tmp;
  // The fake engine copies this file as its output, so the bytes of the joined podcast can be
  // foretold exactly.
  const std::string segment = "distinct segment bytes";
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the engine runs.
  std::ofstream(tmp.path / "segment.mp3", std::ios::binary) << segment;
  Scenario s(json{{"recordFile", (tmp.path / "record").string()},
              {"outFromFile", (tmp.path / "segment.mp3").string()}});
  TestApp t;
  // The blank second line names a character that does not exist: it is
  // skipped before its speaker is looked at.
  Reply r = t.call("generate_podcast",
                   request({line(0, " Hello "), line(99, "   "), line(1, "Bye.")},
                           {{"gapMs", 300}}));
  ASSERT_TRUE(r.ok) << r.error;

  const fs::path dir = podcast_dir(roots);
  // The folder name holds nothing but digits.
  EXPECT_EQ(dir.filename().string().find_first_not_of("0123456789"), std::string::npos);
  // The blank line counts as completed, which gives 3 of 3, yet it has no segment. Segment files
  // are numbered by the line's place in the request, so the second one is seg_0002 and not
  // seg_0001.
  const json expected = {
      {"jobDir", dir.string()},
      {"outputPath", (dir / "podcast.mp3").string()},
      {"segmentPaths", {(dir / "seg_0000.mp3").string(), (dir / "seg_0002.mp3").string()}},
      {"completed", 3},
      {"total", 3},
      {"cancelled", false},
      {"failed", false},
      {"error", nullptr}};
  EXPECT_EQ(r.value.dump(), expected.dump());  // member order included

  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"podcast.mp3", "seg_0000.mp3", "seg_0002.mp3"}));
  // The 300 ms gap is 12.5 frames of 24 ms and rounds up to 13. The blank line adds no second gap.
  EXPECT_EQ(slurp(dir / "podcast.mp3"),
            slurp(dir / "seg_0000.mp3") + silence(13) + slurp(dir / "seg_0002.mp3"));
  // The comparison above would also hold if both segments were empty; this one ties the result to
  // the known bytes.
  EXPECT_EQ(slurp(dir / "podcast.mp3"), segment + silence(13) + segment);

  auto events = t.events.take();
  // The blank line sends no event of its own, so the count goes from 1 straight to 3.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "podcast-progress");
  // The podcast's folder names it, after the counts.
  EXPECT_EQ(events[0].second.dump(),
            json({{"completed", 1}, {"total", 3}, {"jobDir", dir.string()}}).dump());
  EXPECT_EQ(events[1].first, "podcast-progress");
  EXPECT_EQ(events[1].second.dump(),
            json({{"completed", 3}, {"total", 3}, {"jobDir", dir.string()}}).dump());

  auto recorded = runs(tmp.path / "record");
  ASSERT_EQ(recorded.size(), 2u);
  // The whole argument list is compared, order included. The text arrives trimmed, settings that
  // were not sent arrive as explicit neutral values, and the loudness file sits beside the segment
  // under the same number.
  EXPECT_EQ(recorded[0], json::array({"synthesize", "--voice=en-US-AriaNeural", "--text=Hello",
                                      "--out=" + (dir / "seg_0000.mp3").string(),
                                      "--rate=+0%", "--pitch=+0Hz", "--volume=+0%",
                                      "--loudness=" + (dir / "seg_0000.loudness.json").string()}));
  EXPECT_EQ(recorded[1][1], "--voice=en-GB-RyanNeural");
  EXPECT_EQ(recorded[1][3], "--out=" + (dir / "seg_0002.mp3").string());
}

TEST(GeneratePodcast, SilentFramesBetweenLines) {
  struct Case {
    json gap;  // null: not sent
    std::size_t frames;
  };
  // The frame count is the gap divided by 24 ms, rounded to the nearest whole with halves going
  // up: 11 ms is 0.46 and gives 0, 12 ms is 0.5 and gives 1, 36 ms is 1.5 and gives 2, 1000 ms is
  // 41.7 and gives 42. A gap that is not sent gives 13 frames, the same as 300 ms.
  const Case cases[] = {{nullptr, 13}, {0, 0},   {11, 0},   {12, 1},
                        {36, 2},       {50, 2},  {1000, 42}, {1536, 64},
                        {1560, 65},   {60000, 2500}};
  for (const auto& c : cases) {
    // New roots for each case, because podcast_dir expects exactly one podcast folder.
    IsolatedRoots roots;
    TestApp t;
    // The null case leaves the member out altogether, so it tests the default and not an explicit
    // null.
    json extra = c.gap.is_null() ? json::object() : json{{"gapMs", c.gap}};
    Reply r = t.call("generate_podcast", request({line(0, "One."), line(1, "Two.")}, extra));
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path dir = podcast_dir(roots);
    const std::string first = slurp(dir / "seg_0000.mp3");
    EXPECT_EQ(slurp(dir / "podcast.mp3"),
              first + silence(c.frames) + slurp(dir / "seg_0001.mp3"))
        << "gapMs " << c.gap;
  }

  // One spoken line: no silence before or after it.
  IsolatedRoots roots;
  // Silence goes between spoken lines only, so a single line makes a podcast identical to its
  // segment, even with the default gap.
  TestApp t;
  ASSERT_TRUE(t.call("generate_podcast", request({line(0, "Only.")})).ok);
  const fs::path dir = podcast_dir(roots);
  EXPECT_EQ(slurp(dir / "podcast.mp3"), slurp(dir / "seg_0000.mp3"));
}

TEST(GeneratePodcast, SettingTextsReachTheEngine) {
  struct Case {
    json settings;
    const char* rate;
    const char* pitch;
    const char* volume;
  };
  // The rate is the speed's distance from 1 in percent: 1.5 gives +50 and 0 gives -100. 1.125 is
  // 12.5 percent up and becomes +13; 0.875 is the same distance down and becomes -13. 3e7 would be
  // about three thousand million percent, so it stops at the largest 32-bit value. Pitch and
  // volume are whole numbers and pass through with a sign, and a null speed counts as not sent.
  const Case cases[] = {
      {json::object(), "--rate=+0%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", 1.5}}, "--rate=+50%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", 0.5}, {"pitch", -20}, {"volume", 10}}, "--rate=-50%", "--pitch=-20Hz", "--volume=+10%"},
      {{{"speed", 1.1}}, "--rate=+10%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", 2}, {"pitch", 7}, {"volume", -100}}, "--rate=+100%", "--pitch=+7Hz", "--volume=-100%"},
      {{{"speed", 0}}, "--rate=-100%", "--pitch=+0Hz", "--volume=+0%"},
      // Single precision: 1.005 is just below it, so the offset is 0.4999...
      {{{"speed", 1.005}}, "--rate=+0%", "--pitch=+0Hz", "--volume=+0%"},
      // Halves go away from zero.
      {{{"speed", 1.125}}, "--rate=+13%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", 0.875}}, "--rate=-13%", "--pitch=+0Hz", "--volume=+0%"},
      // Clamped to 32 bits, also past single precision's range.
      {{{"speed", 3e7}}, "--rate=+2147483647%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", 1e300}}, "--rate=+2147483647%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", -1e300}}, "--rate=-2147483648%", "--pitch=+0Hz", "--volume=+0%"},
      {{{"speed", nullptr}, {"pitch", 2147483647}, {"volume", -2147483648LL}},
       "--rate=+0%", "--pitch=+2147483647Hz", "--volume=-2147483648%"},
  };
  json lines = json::array();
  // All cases travel as lines of one podcast. This works because request() sets jobs to 1, which
  // keeps the engine runs in line order, so run i belongs to case i.
  for (const auto& c : cases) lines.push_back(line(0, "Line.", c.settings));

  IsolatedRoots roots;
  TempDir tmp;
  Scenario s(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  Reply r = t.call("generate_podcast", request(lines, {{"gapMs", 0}}));
  ASSERT_TRUE(r.ok) << r.error;
  auto recorded = runs(tmp.path / "record");
  // One run per line: a retry would shift the later runs against the table, and a missing run
  // would make the loop read past the end.
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Places 4 to 6 of the arguments are rate, pitch and volume, as the full list in WorkedExample
    // shows.
    EXPECT_EQ(recorded[i][4], cases[i].rate) << cases[i].settings;
    EXPECT_EQ(recorded[i][5], cases[i].pitch) << cases[i].settings;
    EXPECT_EQ(recorded[i][6], cases[i].volume) << cases[i].settings;
  }
}

TEST(GeneratePodcast, RefusedRequests) {
  struct Case {
    const char* name;
    json args;
    std::string error;
    bool leaves_folder;  // only the all-blank podcast has created its folder
  };
  const std::string bad = "invalid args `request` for command `generate_podcast`: ";
  json no_chars = request({line(0, "Hi")});
  no_chars["request"]["characters"] = json::array();
  // Both lists are empty here, which pins the order of the checks: missing lines are reported
  // before missing characters.
  json none = request(json::array());
  none["request"]["characters"] = json::array();
  json no_voice = request({line(0, "Hi")});
  no_voice["request"]["characters"][1].erase("voiceId");
  // Two limits guard the gap, with different messages. 60001 is a valid number but over the
  // podcast's own limit, while 4294967296 is one more than 32 bits can hold and is refused while
  // the arguments are read. In the all-blank case, speaker 7 does not exist, but a blank line is
  // skipped before its speaker is looked up, so the error is about missing text.
  const Case cases[] = {
      {"no lines, no characters", none, "Add at least one dialogue line.", false},
      {"no characters", no_chars, "No characters defined.", false},
      {"gap too long", request({line(0, "Hi")}, {{"gapMs", 60001}}),
       "Gap between lines must be at most 60000 ms.", false},
      {"every line blank", request({line(0, "  "), line(7, "\t\n")}),
       "No dialogue with text to generate.", true},
      {"no request", json::object(),
       bad.substr(0, bad.size() - 2) + ": command generate_podcast missing required key request", false},
      {"missing voice", no_voice, bad + "missing field `voiceId`", false},
      {"negative speaker", request({line(0, "Hi", {{"characterIndex", -1}})}),
       bad + "invalid value: integer `-1`, expected u64", false},
      {"fractional pitch", request({line(0, "Hi", {{"pitch", 1.5}})}),
       bad + "invalid type: floating point `1.5`, expected i32", false},
      {"speed as text", request({line(0, "Hi", {{"speed", "fast"}})}),
       bad + "invalid type: string \"fast\", expected f32", false},
      {"gap beyond 32 bits", request({line(0, "Hi")}, {{"gapMs", 4294967296ULL}}),
       bad + "invalid value: integer `4294967296`, expected u32", false},
  };
  for (const auto& c : cases) {
    IsolatedRoots roots;
    TempDir tmp;
    Scenario s(json{{"recordFile", (tmp.path / "record").string()}});
    TestApp t;
    Reply r = t.call("generate_podcast", c.args);
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // Compared in both directions: an early refusal must not leave a folder behind, and the
    // all-blank podcast must have made one, which the next check expects to be empty.
    EXPECT_EQ(fs::exists(roots.cache / "podcasts"), c.leaves_folder) << c.name;
    if (c.leaves_folder) {
      EXPECT_TRUE(names_in(podcast_dir(roots)).empty()) << c.name;
    }
    // The fake engine writes its record when it runs, so no record file means it was not started.
    EXPECT_FALSE(fs::exists(tmp.path / "record")) << c.name << ": engine ran";
  }
}

TEST(GeneratePodcast, UnknownCharacterStopsThePodcast) {
  IsolatedRoots roots;
  TempDir tmp;
  Scenario s(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  Reply r = t.call("generate_podcast",
                   request({line(0, "Fine."), line(5, "Who am I?"), line(1, "Never.")}));
  // The call itself succeeds: a podcast that stops midway is reported in the value through failed
  // and error, so the segments already made can still be returned. Only a refused request gives a
  // reply that is not ok.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["failed"], true);
  EXPECT_EQ(r.value["cancelled"], false);
  EXPECT_EQ(r.value["completed"], 1);
  EXPECT_EQ(r.value["total"], 3);
  // Messages count lines from 1, so the line at index 1 is Dialogue 2.
  EXPECT_EQ(r.value["error"], "Dialogue 2 references an unknown character.");
  EXPECT_EQ(r.value["segmentPaths"].size(), 1u);
  EXPECT_FALSE(fs::exists(podcast_dir(roots) / "podcast.mp3"));
  // Only the first line reached the engine. An unknown speaker is not retried, and the third line
  // is not tried after it.
  EXPECT_EQ(runs(tmp.path / "record").size(), 1u);
}

TEST(GeneratePodcast, ThreeImmediateAttemptsPerLine) {
  {
    // Two failures, then success: a normal line.
    IsolatedRoots roots;
    TempDir tmp;
    Scenario s(json{{"recordFile", (tmp.path / "record").string()},
                {"failFirst", 2},
                {"counterFile", (tmp.path / "counter").string()}});
    TestApp t;
    Reply r = t.call("generate_podcast", request({line(0, "Hello.")}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["failed"], false);
    EXPECT_EQ(r.value["completed"], 1);
    auto recorded = runs(tmp.path / "record");
    // Failed runs are recorded too: two failures and the success make three.
    ASSERT_EQ(recorded.size(), 3u);
    // A retry repeats the same arguments, output path included.
    EXPECT_EQ(recorded[0], recorded[2]);
    EXPECT_TRUE(fs::exists(podcast_dir(roots) / "podcast.mp3"));
  }
  struct Case {
    const char* name;
    json scenario;
    std::size_t completed;  // the line that failed, from 0
    std::string error;
  };
  // In the first case the line "first" succeeds and "second" uses up its three attempts, so one
  // line is completed and "third" is not reached. In the second case the engine reports success
  // without writing its file, which counts as a failed attempt and is retried in the same way.
  const Case cases[] = {
      {"second line fails", {{"failWhenTextContains", "second"}, {"failStderr", "boom"}}, 1,
       "Dialogue 2 failed: boom"},
      {"success without a file", {{"writeOut", false}}, 0,
       "Dialogue 1 failed: sidecar reported success but no file was produced"},
  };
  for (const auto& c : cases) {
    IsolatedRoots roots;
    TempDir tmp;
    // A copy, because the table is const and the record path belongs to this round's temporary
    // folder.
    json scenario = c.scenario;
    scenario["recordFile"] = (tmp.path / "record").string();
    Scenario s(scenario);
    TestApp t;
    Reply r = t.call("generate_podcast",
                     request({line(0, "first"), line(1, "second"), line(0, "third")}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["failed"], true) << c.name;
    EXPECT_EQ(r.value["cancelled"], false) << c.name;
    EXPECT_EQ(r.value["completed"], c.completed) << c.name;
    EXPECT_EQ(r.value["error"], c.error) << c.name;
    EXPECT_EQ(r.value["segmentPaths"].size(), c.completed) << c.name;
    // The completed lines took one run each and the failing line took three: 1 + 3 = 4 in the
    // first case, 0 + 3 = 3 in the second.
    EXPECT_EQ(runs(tmp.path / "record").size(), c.completed + 3) << c.name;
    // Progress is sent for completed lines only, so the failing line adds no event.
    EXPECT_EQ(t.events.take().size(), c.completed) << c.name;
    EXPECT_FALSE(fs::exists(podcast_dir(roots) / "podcast.mp3")) << c.name;
  }
}

TEST(GeneratePodcast, CancelTakesEffectBeforeTheNextLine) {
  json five = {line(0, "1"), line(1, "2"), line(0, "3"), line(1, "4"), line(0, "5")};
  {
    IsolatedRoots roots;
    TestApp t;
    CancelAfter sink(t.generation, 3);
    // This App uses its own sink but shares the generation state with the TestApp, so the sink's
    // cancel reaches the job that runs here.
    App app{sink, t.generation, t.pool.get_executor(), fake_engine()};
    Reply r = call(app, "generate_podcast", request(five));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["cancelled"], true);
    EXPECT_EQ(r.value["failed"], false);
    EXPECT_EQ(r.value["error"], nullptr);
    EXPECT_EQ(r.value["completed"], 3);
    EXPECT_EQ(r.value["segmentPaths"].size(), 3u);
    EXPECT_FALSE(fs::exists(podcast_dir(roots) / "podcast.mp3"));
  }
  {
    // A request during the last line does not stop the podcast.
    IsolatedRoots roots;
    TestApp t;
    // With five lines, the cancel comes after the last one. No check before a next line is left,
    // so the podcast is joined as usual.
    CancelAfter sink(t.generation, 5);
    App app{sink, t.generation, t.pool.get_executor(), fake_engine()};
    Reply r = call(app, "generate_podcast", request(five));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["cancelled"], false);
    EXPECT_EQ(r.value["completed"], 5);
    EXPECT_TRUE(fs::exists(podcast_dir(roots) / "podcast.mp3"));
  }
  {
    // A request made while nothing runs stops no later podcast.
    IsolatedRoots roots;
    TestApp t;
    // Nothing is running at this point, so the request must not stay behind as a flag that the
    // next job would pick up.
    t.generation.cancel_all();
    Reply r = t.call("generate_podcast", request(five));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["cancelled"], false);
    EXPECT_EQ(r.value["completed"], 5);
  }
}

TEST(GeneratePodcast, PodcastFolderCannotBeCreated) {
  IsolatedRoots roots;
  // The parent is created first, because opening the file below does not create missing folders.
  // The file then takes the place of the cache root, so no folder can be made under it.
  fs::create_directories(roots.cache.parent_path());
  std::ofstream(roots.cache) << "a file where the cache root should be";
  TestApp t;
  Reply r = t.call("generate_podcast", request({line(0, "Hi")}));
  ASSERT_FALSE(r.ok);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. The system's own wording and number are left open.
  EXPECT_EQ(r.error.rfind("failed to create job dir: ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find(" (os error "), std::string::npos) << r.error;
}
