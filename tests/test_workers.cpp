// Several engines at once in one job: the same files as one at a time,
// progress that never goes back, the first piece alone, one slower pace for
// the whole job when the service pushes back, and a cancel that leaves every
// finished piece for a resume. The fake engine's gates (a run waits for a
// file beside its output) decide which pieces overlap, never a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "jobs/workers.hpp"
#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

// Polls every 5 ms and gives up after 30 seconds with false, so that a condition which never comes
// true fails the test instead of hanging it. The steady clock keeps the limit unaffected by
// changes to the system time.
template <typename Pred>
bool wait_until(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A script of `n` chunks, sentence i holding i + 1 short words before the
// padding that keeps it a chunk of its own.
std::string sentences(std::size_t n) {
  // Sentence 1 reads "Sentence 1 w0 w1 aaa...". The growing word count matters: with distinctOut
  // the fake writes one frame per word plus two, so sentence i gives i + 6 frames, and pieces
  // joined in the wrong order change the output's bytes.
  std::string script;
  for (std::size_t i = 0; i < n; ++i) {
    script += "Sentence " + std::to_string(i);
    for (std::size_t w = 0; w <= i; ++w) script += " w" + std::to_string(w);
    script += " " + std::string(250, 'a') + ". ";
  }
  return script;
}

json voiceover(std::size_t chunks, int jobs) {
  return json{{"script", sentences(chunks)}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"},
              {"pitch", "+0Hz"}, {"volume", "+0%"}, {"jobs", jobs}};
}

// Six lines, the third blank (passed over), two voices.
json podcast(int jobs) {
  json dialogues = json::array();
  for (std::size_t i = 0; i < 6; ++i)
    dialogues.push_back(json{{"characterIndex", i % 2},
                             {"text", i == 2 ? std::string(" ") : "Line " + std::to_string(i) + " of the show"}});
  return json{{"request", json{{"characters", json::array({json{{"voiceId", "en-US-AriaNeural"}},
                                                           json{{"voiceId", "en-GB-RyanNeural"}}})},
                               {"dialogues", dialogues},
                               {"gapMs", 100}}},
              {"jobs", jobs}};
}

// A file that does not exist yet reads as no lines, which lets a test poll the journal before the
// first run has written to it.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The most runs of the fake engine that were under way at one moment.
std::size_t most_at_once(const std::vector<std::string>& journal) {
  // Walks the journal as a running count: start a, start b, end a, start c gives 1, 2, 1, 2, so
  // the answer is 2.
  std::size_t now = 0, most = 0;
  for (const std::string& line : journal) {
    if (line.rfind("start ", 0) == 0) most = std::max(most, ++now);
    // The guard keeps the unsigned count from wrapping below zero on an "end" without a "start".
    if (line.rfind("end ", 0) == 0 && now > 0) --now;
  }
  return most;
}

// Matches whole lines and returns the journal's size when the line is absent, so "less than size"
// means present and "equal to size" means it was not written.
std::size_t position(const std::vector<std::string>& journal, const std::string& line) {
  return static_cast<std::size_t>(std::find(journal.begin(), journal.end(), line) - journal.begin());
}

// Keeps the order in which the events were sent, so a count that went backwards would show in the
// comparison.
std::vector<std::size_t> progress(const std::vector<std::pair<std::string, json>>& events, const char* name) {
  std::vector<std::size_t> completed;
  for (const auto& [event, payload] : events)
    if (event == name) completed.push_back(payload["completed"].get<std::size_t>());
  return completed;
}

}  // namespace

TEST(Workers, ThreeWorkersFinishingOutOfOrderMakeTheBytesOfOne) {
  // The gate maps a piece of text to a file name. The run whose text contains "Sentence 1 " waits
  // for chunk_0003.mp3, so piece 3 ends before piece 1 although it started later. The space after
  // the number keeps the key from matching a longer number.
  struct Case {
    const char* command;
    json args1, args3;
    json gate;  // makes a later piece finish before an earlier one
    const char* event;
    const char* late;   // the piece held back
    const char* early;  // the later piece it waits for
    std::vector<const char*> files;
    std::vector<std::size_t> steps;
  };
  const Case cases[] = {
      {"run_voiceover", voiceover(6, 1), voiceover(6, 3), json{{"Sentence 1 ", "chunk_0003.mp3"}},
       "generation-progress", "chunk_0001.mp3", "chunk_0003.mp3",
       {"output.mp3", "output.srt", "output.vtt"}, {1, 2, 3, 4, 5, 6}},
      // Progress names lines, and the blank third line is passed over.
      {"run_podcast", podcast(1), podcast(3), json{{"Line 1 ", "seg_0004.mp3"}}, "podcast-progress",
       "seg_0001.mp3", "seg_0004.mp3", {"podcast.mp3"}, {1, 2, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    IsolatedRoots roots;
    TempDir tmp;
    TestApp t;
    fs::path dirs[2];
    for (int run = 0; run < 2; ++run) {
      json scenario{{"distinctOut", true}, {"journalFile", (tmp.path / ("journal" + std::to_string(run))).string()}};
      // Only the run with three workers gets the gate. A single worker would sit in the early
      // piece waiting for a later one that it could not start.
      if (run == 1) scenario["waitForSibling"] = c.gate;
      Scenario s(scenario);
      Reply r = t.call(c.command, run == 0 ? c.args1 : c.args3);
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(r.value["failed"], false) << r.value.dump();
      dirs[run] = r.value["jobDir"].get<std::string>();
      // Both runs must report the same steps, so a piece that finishes early may not show up as a
      // jump or a step back in the count.
      EXPECT_EQ(progress(t.events.take(), c.event), c.steps);
    }
    const auto journal = lines_of(tmp.path / "journal1");
    // Confirms that the gate really reversed the two pieces; without that, equal bytes would say
    // nothing about order.
    EXPECT_LT(position(journal, std::string("end ") + c.early), position(journal, std::string("end ") + c.late));
    for (const char* name : c.files) {
      const std::string one = slurp(dirs[0] / name);
      // Two empty reads would compare equal, so the content is checked first.
      EXPECT_FALSE(one.empty()) << name;
      EXPECT_EQ(one, slurp(dirs[1] / name)) << name;
    }
  }
}

TEST(Workers, TheFirstPieceToSpeakRunsAloneBeforeAnyOther) {
  // With nothing on disk the first piece to speak is 0; with pieces 0 and 1 already there it is 2,
  // since finished pieces are not spoken again.
  const struct {
    std::size_t on_disk;  // pieces an earlier run left
    const char* first;
  } cases[] = {{0, "chunk_0000.mp3"}, {2, "chunk_0002.mp3"}};
  for (const auto& c : cases) {
    IsolatedRoots roots;
    TempDir tmp;
    // The delay keeps every run open for a while, so that a second worker starting too early would
    // leave its "start" line before the first piece's "end".
    Scenario s(json{{"journalFile", (tmp.path / "journal").string()}, {"delayMs", 20}});
    TestApp t;
    const fs::path dir = tmp.path / "job";
    for (std::size_t i = 0; i < c.on_disk; ++i)
      write_file(dir / ("chunk_000" + std::to_string(i) + ".mp3"), std::string(144, '\0'));
    json chunks = json::array();
    for (int i = 0; i < 6; ++i) chunks.push_back("Chunk " + std::to_string(i));
    Reply r = t.call("generate_audio", json{{"chunks", chunks}, {"voice", "v"}, {"rate", "+0%"}, {"pitch", "+0Hz"},
                                           {"volume", "+0%"}, {"jobDir", dir.string()}, {"jobs", 4}});
    ASSERT_TRUE(r.ok) << r.error;
    // Pieces found on disk count as completed along with those spoken now.
    EXPECT_EQ(r.value["completed"], 6);
    const auto journal = lines_of(tmp.path / "journal");
    // Each run writes two lines, so the journal holds 12 with an empty folder and 8 with two
    // pieces present.
    ASSERT_EQ(journal.size(), 2 * (6 - c.on_disk));
    // A "start" followed at once by the same piece's "end" shows that nothing else began in
    // between.
    EXPECT_EQ(journal[0], std::string("start ") + c.first);
    EXPECT_EQ(journal[1], std::string("end ") + c.first);
  }
}

TEST(Workers, AServiceThatPushesBackSlowsTheWholeJobToOneWorker) {
  // The slowed cases have no gate, because one worker would be stuck waiting for a later piece.
  // The last case needs one: "Chunk 2" waits for chunk 3, which forces two runs to overlap however
  // fast the fake is.
  const struct {
    const char* refusal;
    json gate;
    bool slowed;
  } cases[] = {
      {"The online voice service is receiving too many requests (HTTP 429); try again later.", json::object(), true},
      {"The online voice service is failing (HTTP 503); try again later.", json::object(), true},
      // Any other failure is the piece's own: the job keeps its workers.
      {"The online voice service answered with an error (HTTP 400).", json{{"Chunk 2", "chunk_0003.mp3"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    IsolatedRoots roots;
    TempDir tmp;
    // The counter file is shared by all the engine processes, so failFirst counts runs of the
    // whole job. As the first piece runs alone, both failures fall on it, and 2 failures plus 6
    // successes make the 8 runs expected below.
    Scenario s(json{{"journalFile", (tmp.path / "journal").string()},
                    {"counterFile", (tmp.path / "runs").string()},
                    {"failFirst", 2},
                    {"failStderr", c.refusal},
                    {"waitForSibling", c.gate}});
    TestApp t;
    json chunks = json::array();
    for (int i = 0; i < 6; ++i) chunks.push_back("Chunk " + std::to_string(i));
    Reply r = t.call("generate_audio", json{{"chunks", chunks}, {"voice", "v"}, {"rate", "+0%"}, {"pitch", "+0Hz"},
                                           {"volume", "+0%"}, {"jobDir", (tmp.path / "job").string()}, {"jobs", 3}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["completed"], 6) << r.value.dump();
    // Two refusals of the first piece, then one run per piece: no storm.
    EXPECT_EQ(slurp(tmp.path / "runs"), "8");
    // The peak covers the whole job, so for a slowed job a single later overlap is enough to fail.
    const std::size_t most = most_at_once(lines_of(tmp.path / "journal"));
    if (c.slowed)
      EXPECT_EQ(most, 1u);
    else
      EXPECT_GE(most, 2u);
  }
}

TEST(Workers, CancelStopsEveryWorkerAndKeepsWhatTheyFinished) {
  IsolatedRoots roots;
  TempDir tmp;
  const fs::path journal = tmp.path / "journal";
  // Pieces 2, 3 and 4 hold three workers until the test lets them go.
  auto scenario = std::make_unique<Scenario>(json{
      {"journalFile", journal.string()},
      {"waitForSibling", {{"Sentence 2 ", "release"}, {"Sentence 3 ", "release"}, {"Sentence 4 ", "release"}}}});
  TestApp t;
  // A promise cannot be copied, so it is held by a shared pointer; the callback can then be copied
  // and keeps the promise alive until the reply arrives.
  auto answer = std::make_shared<std::promise<Reply>>();
  auto reply = answer->get_future();
  // Dispatched without waiting for the reply, because the cancel has to arrive while the job is
  // still running.
  dispatch(t.app, "run_voiceover", voiceover(8, 3), [answer](Reply r) { answer->set_value(std::move(r)); });
  // Pieces 0 and 1 have no gate and are done by the time 2, 3 and 4 are all held. Cancelling
  // before all three have started would make the counts below depend on timing.
  ASSERT_TRUE(wait_until([&] {
    const auto lines = lines_of(journal);
    return position(lines, "start chunk_0004.mp3") < lines.size() &&
           position(lines, "start chunk_0003.mp3") < lines.size() &&
           position(lines, "start chunk_0002.mp3") < lines.size();
  }));
  std::string dir;
  // The caller does not choose the folder here, so it is taken from the job's "generating" event.
  for (const auto& [name, payload] : t.events.take())
    if (name == "job-state" && payload["state"] == "generating") dir = payload["jobDir"].get<std::string>();
  ASSERT_FALSE(dir.empty());
  // The cancel comes before the release; the other way round, a freed worker could pick up piece 5
  // first.
  EXPECT_EQ(t.call("cancel_job", json{{"jobDir", dir}}).value, true);
  // The gate looks beside the output, so the file goes into the job folder. No run is named
  // "release" in the journal, so its mere existence ends the wait.
  write_file(fs::path(dir) / "release", "");
  Reply r = reply.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["cancelled"], true);
  // Pieces 0 and 1 plus the three that were held: a run under way at the cancel is allowed to
  // finish, and its file is kept.
  EXPECT_EQ(r.value["completed"], 5);
  const auto lines = lines_of(journal);
  EXPECT_EQ(lines.size(), 10u);  // five runs, each one ended
  EXPECT_EQ(position(lines, "start chunk_0005.mp3"), lines.size());
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(fs::exists(fs::path(dir) / ("chunk_000" + std::to_string(i) + ".mp3")), i < 5) << i;

  // Assigning directly would build the new scenario before destroying the old one; resetting first
  // keeps their lifetimes apart.
  scenario.reset();
  scenario = std::make_unique<Scenario>(json{{"journalFile", (tmp.path / "resumed").string()}});
  // Only the folder and the worker count are passed, so the script and the voice have to come from
  // what the job kept.
  Reply resumed = t.call("run_voiceover", json{{"jobDir", dir}, {"jobs", 3}});
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_EQ(resumed.value["completed"], 8);
  EXPECT_EQ(lines_of(tmp.path / "resumed").size(), 6u);  // only the three left
}

TEST(Workers, TheCountComesFromTheJobThenTheSettingThenTheSource) {
  IsolatedRoots roots;
  const fs::path settings = roots.data / "engine.json";
  // A number requested by the job wins over the stored one, which wins over the source's default.
  // An out-of-range number in the file, such as 9, is passed over in favour of the default,
  // whereas the same number in a request is an error, as the loop further down checks.
  const struct {
    const char* file;  // engine.json, or nullptr for none
    json requested;
    std::size_t workers;
  } cases[] = {
      {nullptr, nullptr, kOnlineWorkers},
      {R"({"voiceSource": "online"})", nullptr, kOnlineWorkers},
      {R"({"voiceSource": "offline"})", nullptr, default_workers("offline")},
      {R"({"voiceSource": "offline", "simultaneousRequests": 5})", nullptr, 5},
      {R"({"simultaneousRequests": 9})", nullptr, kOnlineWorkers},
      {R"({"simultaneousRequests": 2})", 7, 7},
      {R"({"simultaneousRequests": 2})", 1, 1},
  };
  for (const auto& c : cases) {
    // Removed on each pass so that a case without a file does not read the one left by the case
    // before.
    fs::remove(settings);
    if (c.file) write_file(settings, c.file);
    EXPECT_EQ(job_workers(c.requested), c.workers) << (c.file ? c.file : "none") << " " << c.requested;
  }
  // Only the bounds of the offline default are checked, not a fixed number.
  EXPECT_GE(default_workers("offline"), 1u);
  EXPECT_LE(default_workers("offline"), kMaxWorkers);
  // Zero and 9 lie just outside the range; the others are a fraction, a number given as a string
  // and a negative.
  for (const json& bad : {json(0), json(9), json(2.5), json("3"), json(-1)}) {
    try {
      job_workers(bad);
      // Reached only when nothing was thrown, so a wrongly accepted value fails the test.
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "jobs must be a whole number from 1 to 8.");
    }
  }
}

TEST(Workers, SimultaneousRequestsAreStoredBesideTheVoiceSource) {
  IsolatedRoots roots;
  TestApp t;
  // The steps share one settings file and build on each other, so their order matters. Setting one
  // field leaves the other alone: choosing "offline" keeps the 4. A refused value leaves both as
  // they were, and null clears the worker count.
  const struct {
    json args;
    std::string error;  // empty: accepted
    json source, workers;  // what get_engine_settings says afterwards
  } steps[] = {
      {json::object(), "", "auto", nullptr},  // nothing set: a read
      {json{{"simultaneousRequests", 4}}, "", "auto", 4},
      {json{{"voiceSource", "offline"}}, "", "offline", 4},
      {json{{"voiceSource", "online"}, {"simultaneousRequests", 8}}, "", "online", 8},
      {json{{"simultaneousRequests", 9}}, "Simultaneous requests must be a whole number from 1 to 8.", "online", 8},
      {json{{"simultaneousRequests", "2"}}, "Simultaneous requests must be a whole number from 1 to 8.", "online", 8},
      {json{{"simultaneousRequests", nullptr}}, "", "online", nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.dump());
    // An empty object is refused by set_engine_settings, so the first step only reads the
    // defaults.
    if (!step.args.empty()) {
      Reply r = t.call("set_engine_settings", step.args);
      EXPECT_EQ(r.ok, step.error.empty());
      if (!r.ok) {
        EXPECT_EQ(r.error, step.error);
      }
    }
    Reply got = t.call("get_engine_settings");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value["voiceSource"], step.source);
    // A key that is absent reads as null here, so the expected null covers a count that was not
    // set and one that was cleared.
    EXPECT_EQ(got.value.value("simultaneousRequests", json()), step.workers);
  }
  // Without either, the voice source is still required, as before.
  EXPECT_FALSE(t.call("set_engine_settings", json::object()).ok);
  // The job count follows the stored setting.
  t.call("set_engine_settings", json{{"simultaneousRequests", 6}});
  // Null means that the job asked for no number, so the 6 must come from the file the command has
  // just written.
  EXPECT_EQ(job_workers(nullptr), 6u);
}
