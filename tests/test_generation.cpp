// Generation jobs against the scriptable fake engine: progress, retries,
// failures, cancel, resume and the start checks.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "commands/commands.hpp"
#include "base/workdir.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::slurp;
using narrafon::test::IsolatedRoots;
using narrafon::test::TempDir;
using narrafon::test::TestApp;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<json> lines_of(const fs::path& p) {
  std::vector<json> out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// Writes a scenario for the fake engine and points the environment at it
// for as long as the object lives (engine runs inherit the environment).
struct Scenario {
  TempDir dir;
  fs::path file = dir.path / "scenario.json";
  fs::path record = dir.path / "record.txt";
  fs::path counter = dir.path / "counter.txt";
  explicit Scenario(json s = json::object()) { set(std::move(s)); }
  void set(json s) {
    s["recordFile"] = record.string();
    s["counterFile"] = counter.string();
    std::ofstream(file) << s.dump();
    setenv("FAKE_ENGINE_SCENARIO", file.c_str(), 1);
  }
  ~Scenario() { unsetenv("FAKE_ENGINE_SCENARIO"); }
  std::vector<json> runs() const { return lines_of(record); }
};

// One chunk at a time: these cases follow the engine runs in order
// (test_workers covers several at once).
json job_args(std::vector<std::string> chunks, json job_dir = nullptr) {
  json args = {{"chunks", chunks}, {"voice", "en-US-AriaNeural"}, {"rate", "+25%"},
               {"pitch", "-10Hz"}, {"volume", "+0%"}, {"jobs", 1}};
  if (!job_dir.is_null()) args["jobDir"] = job_dir;
  return args;
}

// The counts of each progress event; every event must also name the one job
// folder that all the events of a call share.
std::vector<json> progress(const std::vector<std::pair<std::string, json>>& events) {
  std::vector<json> out;
  std::string job;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "generation-progress");
    EXPECT_EQ(payload.size(), 3u);
    EXPECT_TRUE(payload.contains("jobDir") && payload["jobDir"].is_string()) << payload.dump();
    if (job.empty()) job = payload.value("jobDir", "");
    EXPECT_EQ(payload.value("jobDir", ""), job);
    out.push_back({{"completed", payload["completed"]}, {"total", payload["total"]}});
  }
  return out;
}

// One progress payload; the job folder is checked where the test knows it
// and otherwise taken from the payload itself (see progress()).
json p(int completed, int total) { return {{"completed", completed}, {"total", total}}; }

std::vector<fs::path> job_folders(const IsolatedRoots& roots) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(roots.cache / "jobs", ec)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(GenerateAudio, ThreeChunksReportProgressAndAnswerInOrder) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  Reply r = t.call("generate_audio", job_args({"One.", "Two two.", "Three."}));
  ASSERT_TRUE(r.ok) << r.error;

  auto folders = job_folders(roots);
  ASSERT_EQ(folders.size(), 1u);
  fs::path job = folders[0];
  EXPECT_EQ(job.filename().string().find_first_not_of("0123456789"), std::string::npos);
  json expected = {
      {"jobDir", job.string()},
      {"outputPath", (job / "output.mp3").string()},
      {"chunkPaths", {(job / "chunk_0000.mp3").string(), (job / "chunk_0001.mp3").string(),
                      (job / "chunk_0002.mp3").string()}},
      {"subPaths", {(job / "chunk_0000.json").string(), (job / "chunk_0001.json").string(),
                    (job / "chunk_0002.json").string()}},
      {"completed", 3}, {"total", 3}, {"cancelled", false}, {"failed", false},
      {"error", nullptr}, {"voiceSource", nullptr}};
  EXPECT_EQ(r.value.dump(), expected.dump());  // member order included
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 3u);
  // The folder is the third member, after the counts.
  EXPECT_EQ(events[0].second.dump(),
            json({{"completed", 1}, {"total", 3}, {"jobDir", job.string()}}).dump());
  EXPECT_EQ(progress(events), (std::vector<json>{p(1, 3), p(2, 3), p(3, 3)}));
  EXPECT_FALSE(fs::exists(job / "output.mp3"));

  auto runs = scenario.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], json({"synthesize", "--voice=en-US-AriaNeural", "--text=Two two.",
                           "--out=" + (job / "chunk_0001.mp3").string(), "--rate=+25%",
                           "--pitch=-10Hz", "--volume=+0%",
                           "--subs=" + (job / "chunk_0001.json").string(),
                           "--loudness=" + (job / "chunk_0001.loudness.json").string()}));
}

TEST(GenerateAudio, MissingTimingFilesLeaveSubPathsEmpty) {
  IsolatedRoots roots;
  Scenario scenario(json({{"writeSubs", false}}));
  TestApp t;
  Reply r = t.call("generate_audio", job_args({"a", "b"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["chunkPaths"].size(), 2u);
  EXPECT_EQ(r.value["subPaths"], json::array());
  EXPECT_EQ(r.value["completed"], 2);
}

TEST(GenerateAudio, TwoFailuresThenSuccessWaitsBetweenAttempts) {
  IsolatedRoots roots;
  Scenario scenario(json({{"failFirst", 2}}));
  TestApp t;
  auto start = Clock::now();
  Reply r = t.call("generate_audio", job_args({"Only."}));
  auto elapsed = Clock::now() - start;
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["completed"], 1);
  EXPECT_EQ(r.value["failed"], false);
  EXPECT_EQ(scenario.runs().size(), 3u);
  // The waits of 750 ms and 1500 ms can only make the job slower, never
  // faster, so a lower bound is safe on any machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2250));
}

TEST(GenerateAudio, ChunkFailingThreeTimesEndsTheJob) {
  struct Case {
    const char* name;
    json scenario;
    std::string error;
  } cases[] = {
      {"engine error", {{"failWhenTextContains", "second"}, {"failStderr", "  voice gone \n"}},
       "Chunk 2 failed: voice gone"},
      {"silent exit code", {{"failWhenTextContains", "second"}, {"failStderr", ""}, {"failExitCode", 3}},
       "Chunk 2 failed: tts_engine exited with status Some(3)"},
      // Success without the audio file; the timing file it did write goes.
      {"no file", {{"writeOut", false}},
       "Chunk 1 failed: sidecar reported success but no file was produced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedRoots roots;
    Scenario scenario(c.scenario);
    TestApp t;
    Reply r = t.call("generate_audio", job_args({"first", "second", "third"}));
    ASSERT_TRUE(r.ok) << r.error;
    const json& v = r.value;
    EXPECT_EQ(v["failed"], true);
    EXPECT_EQ(v["cancelled"], false);
    EXPECT_EQ(v["error"], c.error);
    fs::path job = v["jobDir"].get<std::string>();
    int done = c.error.rfind("Chunk 2", 0) == 0 ? 1 : 0;
    EXPECT_EQ(v["completed"], done);
    EXPECT_EQ(v["chunkPaths"].size(), static_cast<std::size_t>(done));
    EXPECT_EQ(v["total"], 3);
    EXPECT_FALSE(fs::exists(job / numbered_name("chunk_", done, ".mp3")));
    EXPECT_FALSE(fs::exists(job / numbered_name("chunk_", done, ".json")));
    EXPECT_FALSE(fs::exists(job / numbered_name("chunk_", done + 1, ".mp3")));
    EXPECT_EQ(scenario.runs().size(), static_cast<std::size_t>(done + 3));
  }
}

TEST(GenerateAudio, ResumeReusesExistingChunks) {
  IsolatedRoots roots;
  Scenario scenario(json({{"failWhenTextContains", "three"}}));
  TestApp t;
  std::vector<std::string> chunks = {"one", "two", "three", "four"};
  Reply first = t.call("generate_audio", job_args(chunks));
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.value["failed"], true);
  ASSERT_EQ(first.value["completed"], 2);
  std::string job = first.value["jobDir"];
  // Reuse looks only at existence, not at content.
  std::ofstream(fs::path(job) / "chunk_0000.mp3") << "kept";
  t.events.take();

  scenario.set(json::object());
  fs::remove(scenario.record);
  Reply second = t.call("generate_audio", job_args(chunks, job));
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.value["jobDir"], job);
  EXPECT_EQ(second.value["completed"], 4);
  EXPECT_EQ(second.value["failed"], false);
  EXPECT_EQ(second.value["error"], nullptr);
  EXPECT_EQ(second.value["chunkPaths"].size(), 4u);
  EXPECT_EQ(slurp(fs::path(job) / "chunk_0000.mp3"), "kept");
  auto runs = scenario.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0][2], "--text=three");
  EXPECT_EQ(runs[1][2], "--text=four");
  auto events = t.events.take();
  EXPECT_EQ(progress(events), (std::vector<json>{p(1, 4), p(2, 4), p(3, 4), p(4, 4)}));
  // A resumed job reports under the folder it was given.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].second["jobDir"], job);
  EXPECT_EQ(job_folders(roots).size(), 1u);
}

namespace {

// Cancels as soon as a given progress event is emitted: deterministic
// cancel between chunks.
class CancelOnProgress final : public EventSink {
 public:
  CancelOnProgress(App*& app, int at) : app_(app), at_(at) {}
  void emit(const std::string&, const json& payload) override {
    if (payload["completed"] == at_) cancel_generation(*app_, json::object());
  }

 private:
  App*& app_;
  int at_;
};

// Whether a live process runs with an argument containing `needle`.
bool engine_running_with(const std::string& needle) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string cmdline = slurp(e.path() / "cmdline");
    if (cmdline.find(needle) != std::string::npos &&
        cmdline.find("synthesize") != std::string::npos)
      return true;
  }
  return false;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST(GenerateAudio, CancelBetweenChunksStopsAtTheNextChunk) {
  IsolatedRoots roots;
  Scenario scenario;
  boost::asio::thread_pool pool(2);
  GenerationState state;
  App* app_ptr = nullptr;
  CancelOnProgress sink(app_ptr, 1);
  App app{sink, state, pool.get_executor(), test::fake_engine()};
  app_ptr = &app;
  std::promise<Reply> answer;
  dispatch(app, "generate_audio", job_args({"a", "b", "c"}),
           [&](Reply r) { answer.set_value(std::move(r)); });
  Reply r = answer.get_future().get();
  pool.join();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["cancelled"], true);
  EXPECT_EQ(r.value["failed"], false);
  EXPECT_EQ(r.value["completed"], 1);
  EXPECT_EQ(r.value["chunkPaths"].size(), 1u);
  EXPECT_EQ(scenario.runs().size(), 1u);
}

TEST(GenerateAudio, CancelWhileTheEngineRunsLetsThatRunFinish) {
  IsolatedRoots roots;
  Scenario scenario(json({{"delayMs", 1500}}));
  TestApp t;
  // A folder of its own, so that no other test's engine can be mistaken
  // for this one.
  fs::path job = roots.dir.path / "job";
  std::promise<Reply> answer;
  dispatch(t.app, "generate_audio", job_args({"a", "b", "c"}, job.string()),
           [&](Reply r) { answer.set_value(std::move(r)); });
  std::string first_out = "--out=" + (job / "chunk_0000.mp3").string();
  ASSERT_TRUE(wait_until([&] { return engine_running_with(first_out); }));
  ASSERT_TRUE(t.call("cancel_generation").ok);
  Reply r = answer.get_future().get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["cancelled"], true);
  EXPECT_EQ(r.value["completed"], 1);
  EXPECT_EQ(r.value["chunkPaths"].size(), 1u);
  EXPECT_EQ(progress(t.events.take()), std::vector<json>{p(1, 3)});
}

TEST(GenerateAudio, CancelDuringRetryWaitDeletesTheChunkFiles) {
  IsolatedRoots roots;
  // Two failures give a retry window of 750 + 1500 ms for the request to
  // land in; the outcome is the same wherever it lands in it.
  Scenario scenario(json({{"failFirst", 2}}));
  TestApp t;
  std::promise<Reply> answer;
  dispatch(t.app, "generate_audio", job_args({"a", "b"}),
           [&](Reply r) { answer.set_value(std::move(r)); });
  ASSERT_TRUE(wait_until([&] { return !slurp(scenario.counter).empty(); }));
  ASSERT_TRUE(t.call("cancel_generation").ok);
  Reply r = answer.get_future().get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["cancelled"], true);
  EXPECT_EQ(r.value["failed"], false);
  EXPECT_EQ(r.value["error"], nullptr);
  EXPECT_EQ(r.value["completed"], 0);
  fs::path job = r.value["jobDir"].get<std::string>();
  EXPECT_FALSE(fs::exists(job / "chunk_0000.mp3"));
  EXPECT_FALSE(fs::exists(job / "chunk_0000.json"));
  EXPECT_TRUE(t.events.take().empty());
}

TEST(GenerateAudio, CancelWhileNothingRunsStopsNoLaterJob) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  ASSERT_TRUE(t.call("cancel_generation").value.is_null());
  Reply r = t.call("generate_audio", job_args({"a"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["completed"], 1);
  EXPECT_EQ(r.value["cancelled"], false);
}

TEST(GenerateAudio, StartChecksFailBeforeAnyFolderOrEngineRun) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {job_args({}), "There is no text to generate."},
      {[] { json a = job_args({"x"}); a["voice"] = " \t\xC2\xA0"; return a; }(),
       "No voice selected."},
      {[] { json a = job_args({"x"}); a.erase("chunks"); return a; }(),
       "invalid args `chunks` for command `generate_audio`: command generate_audio "
       "missing required key chunks"},
  };
  for (const auto& c : cases) {
    Reply r = t.call("generate_audio", c.args);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(fs::exists(roots.cache / "jobs"));
  EXPECT_TRUE(scenario.runs().empty());
}

TEST(GenerateAudio, JobFolderChoice) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  // Absent, null and blank jobDir all make a new time-stamped folder.
  json absent = job_args({"a"});
  json null = absent, blank = absent;
  null["jobDir"] = nullptr;
  blank["jobDir"] = " \t ";
  for (const json& args : {absent, null, blank}) {
    Reply r = t.call("generate_audio", args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(fs::path(r.value["jobDir"].get<std::string>()).parent_path(), roots.cache / "jobs");
  }
  EXPECT_EQ(job_folders(roots).size(), 3u);

  // A given folder is used as passed, with missing parents created.
  auto given = roots.dir.path / "mine" / "deep";
  Reply r = t.call("generate_audio", job_args({"a"}, given.string()));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["jobDir"], given.string());
  EXPECT_TRUE(fs::exists(given / "chunk_0000.mp3"));

  // Nothing can be created below a regular file.
  auto blocked = given / "chunk_0000.mp3" / "job";
  Reply bad = t.call("generate_audio", job_args({"a"}, blocked.string()));
  EXPECT_EQ(bad.error.rfind("failed to create job dir: ", 0), 0u) << bad.error;
  EXPECT_NE(bad.error.find("(os error "), std::string::npos) << bad.error;

  // A NUL would cut the path short, to a folder that was never asked for.
  std::string cut = (roots.dir.path / "cut").string();
  Reply nul = t.call("generate_audio", job_args({"a"}, cut + std::string("\0/x", 3)));
  EXPECT_EQ(nul.error, "failed to create job dir: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(cut));
}

TEST(GenerateAudio, JobsStartingInTheSameMillisecondGetTheirOwnFolders) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  // Every name for the next 200 ms is taken: the job must move past
  // them instead of sharing one.
  auto jobs = roots.cache / "jobs";
  std::uint64_t now = now_millis();
  fs::create_directories(jobs);
  for (std::uint64_t ms = now; ms < now + 200; ++ms) {
    // A stray file holds a name just as well as a folder does.
    if (ms % 2)
      std::ofstream(jobs / std::to_string(ms)) << "x";
    else
      fs::create_directory(jobs / std::to_string(ms));
  }
  Reply r = t.call("generate_audio", job_args({"a"}));
  ASSERT_TRUE(r.ok) << r.error;
  std::uint64_t stamp = std::stoull(fs::path(r.value["jobDir"].get<std::string>()).filename());
  EXPECT_GE(stamp, now + 200);
  // The folders that were there are left as they were (empty); the names
  // held by files are files.
  std::uint64_t first_folder = now + now % 2;
  EXPECT_EQ(fs::directory_iterator(jobs / std::to_string(first_folder)), fs::directory_iterator());

  // Two jobs at once end up in two folders.
  std::promise<Reply> a, b;
  dispatch(t.app, "generate_audio", job_args({"a"}), [&](Reply x) { a.set_value(std::move(x)); });
  dispatch(t.app, "generate_audio", job_args({"b"}), [&](Reply x) { b.set_value(std::move(x)); });
  Reply ra = a.get_future().get(), rb = b.get_future().get();
  ASSERT_TRUE(ra.ok && rb.ok);
  EXPECT_NE(ra.value["jobDir"], rb.value["jobDir"]);
}

TEST(GenerateAudio, UnresolvableCacheRoot) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  Reply r = t.call("generate_audio", job_args({"a"}));
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(r.error.rfind("failed to resolve cache dir: ", 0), 0u) << r.error;
}

TEST(GenerateAudio, LargeIndicesGetLongerNames) {
  EXPECT_EQ(numbered_name("chunk_", 0, ".mp3"), "chunk_0000.mp3");
  EXPECT_EQ(numbered_name("chunk_", 12, ".json"), "chunk_0012.json");
  EXPECT_EQ(numbered_name("chunk_", 12345, ".mp3"), "chunk_12345.mp3");
}

// The CLI host with the fake engine installed beside it as tts_engine.
TEST(GenerateAudioCli, AnswersAndStreamsProgressOnStderr) {
  fs::path cli = test::build_dir() / "narrafon-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "narrafon-cli is not built";
  IsolatedRoots roots;
  Scenario scenario;
  TempDir bin;
  fs::copy_file(cli, bin.path / "narrafon-cli");
  fs::create_symlink(test::fake_engine(), bin.path / "tts_engine");
  json args = job_args({"One.", "Two.", "Three."});
  std::ofstream(bin.path / "args.json") << args.dump();
  std::string command = "'" + (bin.path / "narrafon-cli").string() + "' call generate_audio - <'" +
                        (bin.path / "args.json").string() + "' >'" +
                        (bin.path / "out.txt").string() + "' 2>'" +
                        (bin.path / "err.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(bin.path / "err.txt");
  json answer = json::parse(slurp(bin.path / "out.txt"));
  EXPECT_EQ(answer["completed"], 3);
  EXPECT_EQ(answer["chunkPaths"].size(), 3u);
  for (const auto& path : answer["chunkPaths"]) EXPECT_TRUE(fs::exists(path.get<std::string>()));
  auto events = lines_of(bin.path / "err.txt");
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(events[i], json({{"event", "generation-progress"},
                               {"payload", {{"completed", i + 1}, {"total", 3},
                                            {"jobDir", answer["jobDir"]}}}}));
}

// One chunk of 200 KB (a script without sentence ends) is over the kernel's
// limit for one argument: jobs, podcasts and previews hand it over in a
// file, which is gone once the run is over.
TEST(GenerateAudio, TextsOverTheArgumentLimitReachTheEngineThroughAFile) {
  IsolatedRoots roots;
  Scenario scenario;
  TestApp t;
  std::string long_text = "Start ";
  while (long_text.size() < 200 * 1024) long_text += "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  const std::string short_text = "Short one.";

  auto text_argument = [](const json& run) {
    for (const auto& a : run)
      if (a.get<std::string>().starts_with("--text")) return a.get<std::string>();
    return std::string();
  };
  auto leftovers = [](const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename().string().starts_with(".text-")) out.push_back(e.path().string());
    return out;
  };

  Reply r = t.call("generate_audio", job_args({short_text, long_text}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["completed"], 2) << r.value.dump();
  EXPECT_FALSE(r.value["failed"].get<bool>()) << r.value["error"];
  // The engine read the whole text: its word timings start with it.
  EXPECT_EQ(json::parse(slurp(r.value["subPaths"][1].get<std::string>()))[0]["text"], "Start");

  json podcast = {{"request",
                   {{"name", "Show"},
                    {"characters", {{{"name", "Ann"}, {"voiceId", "en-US-AriaNeural"}}}},
                    {"dialogues", {{{"characterIndex", 0}, {"text", long_text}}}}}}};
  r = t.call("generate_podcast", podcast);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["error"], nullptr) << r.value.dump();

  r = t.call("preview_voice", {{"shortName", "en-US-AriaNeural"}, {"text", long_text}});
  ASSERT_TRUE(r.ok) << r.error;

  auto runs = scenario.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(text_argument(runs[0]), "--text=" + short_text);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(text_argument(runs[i]).starts_with("--text-file=")) << text_argument(runs[i]).substr(0, 80);
  }
  EXPECT_EQ(leftovers(roots.dir.path), std::vector<std::string>());
}

namespace {

// True once no running process has this id (a zombie counts as gone).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace

// A killed host takes its engine with it, and the next start of the job
// sweeps what dead processes left in its folder.
TEST(GenerateAudioCli, KillingTheHostStopsItsEngineAndResumeSweepsLeftovers) {
  fs::path cli = test::build_dir() / "narrafon-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "narrafon-cli is not built";
  IsolatedRoots roots;
  TempDir bin;
  const fs::path pid_file = bin.path / "engine.pid";
  Scenario scenario(json({{"delayMs", 60000}, {"pidFile", pid_file.string()}}));
  fs::copy_file(cli, bin.path / "narrafon-cli");
  fs::create_symlink(test::fake_engine(), bin.path / "tts_engine");
  const fs::path job = roots.dir.path / "job";
  const std::string args = job_args({"One."}, job.string()).dump();

  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    const std::string path = (bin.path / "narrafon-cli").string();
    execl(path.c_str(), path.c_str(), "call", "generate_audio", args.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_t engine = 0;
  for (int i = 0; i < 1000 && engine == 0; ++i) {
    std::ifstream(pid_file) >> engine;
    if (engine == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(engine, 0) << "the engine never started";
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = process_gone(engine);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "engine " << engine << " outlived its host";
  if (!gone) kill(engine, SIGKILL);

  // Leftovers: of a process that has ended (this reaped child) and of one
  // that runs (this test), which must stay.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string dead_id = std::to_string(dead), live_id = std::to_string(getpid());
  for (const auto& name : {".chunk_0000.mp3.part-" + dead_id, ".chunk_0000.json.part-" + dead_id,
                           ".text-" + dead_id + "-a1B2c3", ".chunk_0001.mp3.part-" + live_id})
    std::ofstream(job / name) << "x";
  scenario.set(json::object());
  TestApp t;
  Reply r = t.call("generate_audio", job_args({"One."}, job.string()));
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(job))
    if (e.path().filename().string().starts_with(".")) hidden.push_back(e.path().filename().string());
  std::sort(hidden.begin(), hidden.end());
  // The job's voice-source marker is not a leftover and stays.
  EXPECT_EQ(hidden, (std::vector<std::string>{".chunk_0001.mp3.part-" + live_id, ".voice-source"}));
}
