// Jobs run end to end in the core: run_voiceover and run_podcast with their
// records, per-job cancel, list_jobs, resume after a restart, and one
// process per job folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/file_names.hpp"
#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The condition is tested before the first sleep, so one that already holds returns at once; after
// that it is polled every 5 ms. A timeout gives false and fails nothing by itself, so the caller
// must check the result or what the condition was to set.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A script of `n` chunks: each sentence is too long to share a chunk.
std::string sentences(std::size_t n) {
  // For i = 0 a sentence is 11 + 250 + 2 = 263 characters, trailing space included. The tests rely
  // on one chunk per sentence: they compare `completed` and `total` with the number passed here.
  std::string script;
  for (std::size_t i = 0; i < n; ++i)
    script += "Sentence " + std::to_string(i) + " " + std::string(250, 'a') + ". ";
  return script;
}

// The smallest set of arguments for a new job. Tests copy it and add or overwrite members, so a
// member added here reaches nearly all the voice-over tests.
json voiceover(const std::string& script = sentences(3)) {
  return json{{"script", script}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"}, {"pitch", "+0Hz"},
              {"volume", "+0%"}};
}

// Speakers alternate through i % 2: three lines go to characters 0, 1 and 0. The index must stay
// below the two characters given here.
json podcast_request(std::size_t lines) {
  json dialogues = json::array();
  for (std::size_t i = 0; i < lines; ++i)
    dialogues.push_back(json{{"characterIndex", i % 2}, {"text", "Line " + std::to_string(i)}});
  return json{{"characters", json::array({json{{"voiceId", "en-US-AriaNeural"}}, json{{"voiceId", "en-GB-RyanNeural"}}})},
              {"dialogues", dialogues},
              {"gapMs", 100}};
}

// Unlike `t.call`, this hands back a future, so a test can act while the job runs. The callback
// shares ownership of the promise, which must outlive this function when the answer comes later.
// It must be run just once, as a second `set_value` throws.
std::future<Reply> start(TestApp& t, const std::string& name, json args) {
  auto answer = std::make_shared<std::promise<Reply>>();
  auto future = answer->get_future();
  dispatch(t.app, name, std::move(args), [answer](Reply r) { answer->set_value(std::move(r)); });
  return future;
}

// The folder a running job of `kind` announced, once it has.
std::string started_folder(TestApp& t, const std::string& kind, std::vector<std::pair<std::string, json>>& seen) {
  // Stays empty if nothing was announced in time, which is why callers assert on it. Events taken
  // here go into `seen`, and the whole list is searched on each poll; should several jobs of the
  // kind be there, the last one wins.
  std::string dir;
  wait_until([&] {
    for (auto& e : t.events.take()) seen.push_back(e);
    for (const auto& [name, payload] : seen)
      if (name == "job-state" && payload["kind"] == kind && payload["state"] == "generating")
        dir = payload["jobDir"].get<std::string>();
    return !dir.empty();
  });
  return dir;
}

}  // namespace

// One plain run with the default arguments, followed from its answer to the files on disk, the
// recent list and the events.
TEST(RunVoiceover, JoinsSubtitlesCleansUpAndListsTheResult) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  Reply r = t.call("run_voiceover", voiceover());
  ASSERT_TRUE(r.ok) << r.error;
  const json& v = r.value;
  EXPECT_EQ(v["completed"], 3);
  EXPECT_EQ(v["failed"], false);
  const fs::path dir = v["jobDir"].get<std::string>();
  EXPECT_EQ(v["outputPath"], (dir / "output.mp3").string());
  EXPECT_EQ(v["srtPath"], (dir / "output.srt").string());
  // The third word of the script is 250 letters long and does not fit in a proposed name, so only
  // the first two remain.
  EXPECT_EQ(v["suggestedName"], "Sentence 0");
  EXPECT_TRUE(fs::exists(dir / "output.vtt"));
  // The chunks and the record go; what the player and Recent need stays.
  EXPECT_FALSE(fs::exists(dir / "chunk_0000.mp3"));
  EXPECT_FALSE(fs::exists(dir / "job.json"));
  Reply recent = t.call("list_recent");
  ASSERT_EQ(recent.value.size(), 1u);
  EXPECT_EQ(recent.value[0]["outputPath"], v["outputPath"]);
  EXPECT_EQ(recent.value[0]["voices"], json::array({"en-US-AriaNeural"}));
  EXPECT_TRUE(recent.value[0]["name"].is_null());
  // The states are compared as a whole sequence, so a state that is repeated, missing or out of
  // order fails the test, not just a wrong last one.
  std::vector<std::string> states;
  for (const auto& [name, payload] : t.events.take())
    if (name == "job-state") states.push_back(payload["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"generating", "joining", "saving", "done"}));
}

// A book is listed by its title, trimmed; a blank title is no title.
TEST(RunVoiceover, ABookIsListedByItsTitle) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  for (const char* title : {"  A Grey Morning ", " "}) {
    json args = voiceover();
    args["tags"] = json{{"title", title}};
    // With tag writing off, the title must still reach the recent list: the listing may not depend
    // on the tags being written to the audio.
    args["writeTags"] = false;
    Reply r = t.call("run_voiceover", args);
    ASSERT_TRUE(r.ok) << r.error;
  }
  Reply recent = t.call("list_recent");
  ASSERT_EQ(recent.value.size(), 2u);
  // The newest job comes first: index 0 is the second run, with the blank title, and index 1 is
  // the first.
  EXPECT_TRUE(recent.value[0]["name"].is_null());
  EXPECT_EQ(recent.value[1]["name"], "A Grey Morning");
}

// The automatic save carries the chunk files only when they are kept.
TEST(RunVoiceover, TheSaveFolderHoldsChunksOnlyWhenTheyAreKept) {
  for (const bool keep : {false, true}) {
    // Fresh roots and a fresh save folder for each pass, so files of the pass without chunks
    // cannot be mistaken for those of the other.
    IsolatedRoots roots;
    Scenario scenario;
    TempDir out;
    TestApp t;
    json args = voiceover();
    args["saveFolder"] = out.path.string();
    args["keepChunks"] = keep;
    Reply r = t.call("run_voiceover", args);
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path saved = r.value["savedFolder"].get<std::string>();
    EXPECT_TRUE(fs::exists(saved / "voiceover.mp3")) << keep;
    EXPECT_TRUE(fs::exists(saved / "voiceover.srt")) << keep;
    // Comparing with `keep` checks both directions: the chunks must be there when asked for and
    // absent when not, in the saved folder here and in the job's own folder below.
    EXPECT_EQ(fs::exists(saved / "chunks"), keep);
    EXPECT_EQ(fs::exists(fs::path(r.value["jobDir"].get<std::string>()) / "chunk_0000.mp3"), keep);
  }
}

TEST(RunVoiceover, RefusalsComeBeforeAnyFolderOrEngineRun) {
  IsolatedRoots roots;
  TempDir tmp;
  // The fake engine leaves this file when it runs, so its absence at the end shows that no refused
  // request got as far as the engine.
  Scenario scenario(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  write_file(tmp.path / "taken.mp3", "mine");
  json nul = voiceover(std::string("Fine.\nBad \0 here.", 17));
  json taken = voiceover();
  taken["outputs"] = json{{"mp3", (tmp.path / "taken.mp3").string()}, {"srt", nullptr}, {"vtt", nullptr}};
  json no_voice = voiceover();
  no_voice["voice"] = " ";
  const std::pair<json, std::string> cases[] = {
      {voiceover(" \n "), "There is no text to generate."},
      {no_voice, "No voice selected."},
      {nul, "The script holds a NUL character at line 2, column 5; remove it and try again."},
      {taken, (tmp.path / "taken.mp3").string() + " already exists; add --force to replace it."},
      {json{{"jobDir", (tmp.path / "nothing").string()}}, (tmp.path / "nothing").string() + ": no such job folder."},
  };
  for (const auto& [args, error] : cases) {
    Reply r = t.call("run_voiceover", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, error);
  }
  // Checked after all the cases, so a single one that made a job folder is enough to fail. The
  // file already at the output path must also keep its content.
  EXPECT_FALSE(fs::exists(roots.cache / "jobs"));
  EXPECT_FALSE(fs::exists(tmp.path / "record"));
  EXPECT_EQ(slurp(tmp.path / "taken.mp3"), "mine");
}

TEST(RunVoiceover, AVoiceoverAndAPodcastRunAtOnceAndCancelAlone) {
  IsolatedRoots roots;
  // The delay keeps the six-chunk voice-over busy long enough for the cancel to find it still
  // running.
  Scenario scenario(json{{"delayMs", 150}});
  TestApp t;
  auto vo = start(t, "run_voiceover", voiceover(sentences(6)));
  auto pod = start(t, "run_podcast", json{{"request", podcast_request(3)}, {"name", "Show"}});
  std::vector<std::pair<std::string, json>> seen;
  const std::string vo_dir = started_folder(t, "voiceover", seen);
  ASSERT_FALSE(vo_dir.empty());
  EXPECT_EQ(t.call("cancel_job", json{{"jobDir", vo_dir}}).value, true);
  // Both answers are collected before anything is asserted about them. The last `cancel_job` below
  // relies on this too: it expects false because the voice-over has ended by then.
  Reply v = vo.get(), p = pod.get();
  ASSERT_TRUE(v.ok && p.ok) << v.error << p.error;
  EXPECT_EQ(v.value["cancelled"], true);
  EXPECT_EQ(p.value["cancelled"], false);
  EXPECT_EQ(p.value["completed"], 3);
  EXPECT_TRUE(fs::exists(p.value["jobDir"].get<std::string>() + "/podcast.mp3"));
  EXPECT_EQ(t.call("cancel_job", json{{"jobDir", vo_dir}}).value, false);
}

TEST(RunVoiceover, AStoppedJobIsListedAfterARestartAndResumesToTheSameBytes) {
  IsolatedRoots roots;
  Scenario scenario(json{{"delayMs", 100}});
  // Declared outside the block because it outlives the first app. The roots and the scenario do so
  // as well, so the second app finds the job through what is on disk.
  std::string dir;
  {
    TestApp first;
    // One chunk at a time, so the cancel lands while chunks are left.
    json args = voiceover(sentences(4));
    args["jobs"] = 1;
    auto vo = start(first, "run_voiceover", args);
    std::vector<std::pair<std::string, json>> seen;
    dir = started_folder(first, "voiceover", seen);
    // Waiting for the first chunk makes sure that the stopped job has finished work, so the resume
    // continues a partly made job and does not start from nothing.
    ASSERT_TRUE(wait_until([&] { return fs::exists(fs::path(dir) / "chunk_0000.mp3"); }));
    first.call("cancel_generation");
    Reply r = vo.get();
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["cancelled"], true);
  }
  TestApp again;  // a new window
  Reply listed = again.call("list_jobs");
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["jobDir"], dir);
  EXPECT_EQ(listed.value[0]["kind"], "voiceover");
  EXPECT_EQ(listed.value[0]["running"], false);
  EXPECT_EQ(listed.value[0]["total"], 4);
  EXPECT_EQ(listed.value[0]["voice"], "en-US-AriaNeural");
  // Only the folder is given: script, voice and the rest have to come from the job's record.
  Reply resumed = again.call("run_voiceover", json{{"jobDir", dir}});
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_EQ(resumed.value["completed"], 4);
  const std::string joined = slurp(resumed.value["outputPath"].get<std::string>());
  // The same script run without a stop is the reference. Equal bytes show that a resume neither
  // repeats, drops nor reorders a chunk.
  Reply whole = again.call("run_voiceover", voiceover(sentences(4)));
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(joined, slurp(whole.value["outputPath"].get<std::string>()));
  EXPECT_TRUE(again.call("list_jobs").value.empty());
}

TEST(RunVoiceover, AFolderHeldByAnotherRunIsRefused) {
  IsolatedRoots roots;
  Scenario scenario(json{{"delayMs", 100}});
  TestApp t;
  auto vo = start(t, "run_voiceover", voiceover(sentences(3)));
  std::vector<std::pair<std::string, json>> seen;
  const std::string dir = started_folder(t, "voiceover", seen);
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"run_voiceover", "generate_audio"}) {
    // One set of arguments serves both commands: `jobDir` names the held folder, and the other
    // members keep a missing argument from being the reason for the refusal.
    json args = json{{"jobDir", dir}, {"chunks", json::array({"x"})}, {"voice", "v"}, {"rate", "+0%"},
                     {"pitch", "+0Hz"}, {"volume", "+0%"}};
    Reply r = t.call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.error.find("is already running"), std::string::npos) << r.error;
  }
  // This needs the first run to be still going, which the 100 ms delay is there for. Waiting for
  // its answer afterwards shows that the refused attempts did not disturb it.
  EXPECT_EQ(t.call("list_jobs").value[0]["running"], true);
  ASSERT_TRUE(vo.get().ok);
}

TEST(RunVoiceover, RecordsThatAreNotJobsAreRefused) {
  IsolatedRoots roots;
  TempDir tmp;
  TestApp t;
  struct Case {
    const char* name;
    std::string record;  // empty: no record at all
    std::string error_part;
  } cases[] = {
      {"no record", "", "is not a voice-over job folder: it holds no job.json"},
      {"damaged", "{not json", "job.json is damaged"},
      {"too deep", std::string(600, '[') + std::string(600, ']'), "job.json is damaged"},
      {"a podcast's", R"({"kind":"podcast","request":{}})", "belongs to another kind of job"},
      {"missing members", R"({"kind":"voiceover"})", "job.json is damaged"},
  };
  // The "too deep" record is balanced, 600 brackets opened and 600 closed, so it is well-formed
  // JSON and must be refused for its nesting alone.
  for (const auto& c : cases) {
    const fs::path dir = tmp.path / c.name;
    fs::create_directories(dir);
    if (!c.record.empty()) write_file(dir / "job.json", c.record);
    Reply r = t.call("run_voiceover", json{{"jobDir", dir.string()}});
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.name << ": " << r.error;
  }
  // A FIFO where the record belongs costs nothing and hangs nothing.
  const fs::path fifo_dir = tmp.path / "fifo";
  fs::create_directories(fifo_dir);
  // Asserted because a folder without a record is refused as well: if the FIFO could not be made,
  // the check below would pass without testing it. A plain blocking open for reading would wait
  // here for a writer.
  ASSERT_EQ(::mkfifo((fifo_dir / "job.json").c_str(), 0600), 0);
  Reply r = t.call("run_voiceover", json{{"jobDir", fifo_dir.string()}});
  EXPECT_FALSE(r.ok);
}

TEST(RunPodcast, DeliversTheFileAndResumesFromItsRecord) {
  IsolatedRoots roots;
  TempDir tmp;
  Scenario scenario(json{{"failWhenTextContains", "Line 2"}});
  TestApp t;
  const std::string out = (tmp.path / "show.mp3").string();
  Reply failed = t.call("run_podcast", json{{"request", podcast_request(3)}, {"name", "Show"}, {"output", out}});
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.value["failed"], true);
  EXPECT_EQ(failed.value["completed"], 2);
  EXPECT_FALSE(fs::exists(out));
  const std::string dir = failed.value["jobDir"].get<std::string>();
  EXPECT_TRUE(fs::exists(fs::path(dir) / "job.json"));

  // From here the engine follows this scenario, without the failure, though the first one is still
  // in scope.
  Scenario healed;
  // The empty lists show that the lines and voices are taken from the record; the name "Show" and
  // the output path, left out here, come back from it too.
  json resume = json{{"request", json{{"characters", json::array()}, {"dialogues", json::array()}, {"jobDir", dir}}}};
  Reply done = t.call("run_podcast", resume);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.value["failed"], false);
  EXPECT_EQ(done.value["outputPath"], out);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir));  // nothing kept: the folder goes
  Reply recent = t.call("list_recent");
  ASSERT_EQ(recent.value.size(), 1u);
  EXPECT_EQ(recent.value[0]["name"], "Show");
  EXPECT_EQ(recent.value[0]["voices"], json::array({"en-US-AriaNeural", "en-GB-RyanNeural"}));
}

TEST(JobOutputs, AFileThatAppearsMidJobIsKeptAndStaleTemporariesAreSwept) {
  IsolatedRoots roots;
  TempDir tmp;
  Scenario scenario(json{{"delayMs", 200}});
  TestApp t;
  const fs::path out = tmp.path / "talk.mp3";
  // A temporary output of a run killed at once (no such process now), and
  // one of a process that still runs (this one).
  const fs::path stale = tmp.path / ".talk.mp3.part-999999999-abcdef";
  const fs::path live = tmp.path / (".talk.mp3.part-" + std::to_string(::getpid()) + "-abcdef");
  write_file(stale, "");
  write_file(live, "");
  json args = voiceover(sentences(2));
  args["outputs"] = json{{"mp3", out.string()}, {"srt", nullptr}, {"vtt", nullptr}};
  auto vo = start(t, "run_voiceover", args);
  std::vector<std::pair<std::string, json>> seen;
  // The sweep has to be done by the time the job announces "generating", as the two checks that
  // follow do not wait for it.
  ASSERT_FALSE(started_folder(t, "voiceover", seen).empty());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  // Written only after the job has started, since a file present earlier would be refused at once
  // with "already exists". This one has to be noticed when the result is delivered.
  write_file(out, "the user's own");
  Reply r = vo.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["failed"], true);
  EXPECT_EQ(r.value["error"], out.string() + " appeared while the job ran; add --force to replace it.");
  EXPECT_EQ(slurp(out), "the user's own");
  // The job stays for a resume that may replace it.
  EXPECT_EQ(t.call("list_jobs").value.size(), 1u);
}

TEST(PieceRunner, APieceGivesUpAfterItsOverallLimit) {
  IsolatedRoots roots;
  TempDir tmp;
  write_file(roots.data / "engine.json", R"({"pieceTimeoutSeconds": 1})");
  // The one attempt takes 1100 ms, already past the limit of 1 s. `failFirst` is set well above
  // one, so further attempts would fail too and show up in the counter.
  Scenario scenario(json{{"delayMs", 1100}, {"failFirst", 9}, {"counterFile", (tmp.path / "runs").string()}});
  TestApp t;
  Reply r = t.call("run_voiceover", voiceover(sentences(1)));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["failed"], true);
  EXPECT_NE(r.value["error"].get<std::string>().find("(gave up after 1 s)"), std::string::npos) << r.value["error"];
  // One attempt used the whole limit: no second or third.
  EXPECT_EQ(slurp(tmp.path / "runs"), "1");
}

// What a save dialog proposes: the words as they read, only what file
// systems refuse taken out.
TEST(JobOutputs, ProposedNamesKeepEveryScriptsLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"K\u00f6lner Runde", "K\u00f6lner Runde"},
      {"  Hello there.  This is a much longer script than six words.", "Hello there. This is a much"},
      {"Part 1: the a/b \"test\" <draft>?", "Part 1 the ab test draft"},
      {"...hidden", "hidden"},
      {"End with dots...", "End with dots"},
      {"\u6771\u4eac\u306e\u591c\u3002\u3068\u3066\u3082\u9759\u304b", "\u6771\u4eac\u306e\u591c\u3002\u3068\u3066\u3082\u9759\u304b"},
      {std::string(30, 'a') + " " + std::string(30, 'b'), std::string(30, 'a')},
      {std::string(20, 'x') + std::string(20, 'y') + "\u00e9\u00e9\u00e9\u00e9\u00e9", std::string(20, 'x') + std::string(20, 'y') + "\u00e9\u00e9\u00e9\u00e9"},
      {"?? :: //", "voiceover"},
      {"", "voiceover"},
      {"ok\xff rest", "ok"},
  };
  // The cases pin down the limits: at most six words, and a word that no longer fits is dropped
  // whole, so 30 a's stay without the 30 b's. A single long word is cut by characters, not bytes:
  // 20 + 20 + 4 = 44 characters remain, the last four taking two bytes each. Text ends at an
  // invalid byte, and the fallback is used when nothing is left.
  for (const auto& [text, stem] : cases) EXPECT_EQ(file_stem_from_text(text, "voiceover"), stem) << text;
}
