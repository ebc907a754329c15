// The engine runner against the scriptable fake engine and small scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "sidecar.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::Scenario;
using narrafon::test::fake_engine;
using narrafon::test::TempDir;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// On a pool of two threads, as the task commands run.
EngineOutcome run(std::vector<std::string> args, fs::path engine = fake_engine()) {
  asio::thread_pool pool(2);
  auto result = asio::co_spawn(pool, run_engine(engine, std::move(args)), asio::use_future);
  return result.get();
}

fs::path script(const TempDir& dir, const std::string& body) {
  fs::path p = dir.path / "engine.sh";
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

}  // namespace

TEST(RunEngine, OutcomesByScenario) {
  struct Case {
    const char* name;
    json scenario;
    bool ok;
    std::string text;  // output on success, error otherwise
  };
  const Case cases[] = {
      {"two lines", {{"stdout", "one\ntwo"}}, true, "one\ntwo\n"},
      {"terminated lines stay as they are", {{"stdout", "one\ntwo\n"}}, true, "one\ntwo\n"},
      {"blank line kept", {{"stdout", "\n\nx\n"}}, true, "\n\nx\n"},
      {"success ignores stderr", {{"stdout", "ok"}, {"stderr", "warning\n"}}, true, "ok\n"},
      {"nothing written", json::object(), true, ""},
      {"trimmed stderr",
       {{"exitCode", 1}, {"stdout", "ignored"}, {"stderr", " \t bad thing\n happened  \n"}},
       false, "bad thing\n happened"},
      {"unicode blanks trimmed", {{"exitCode", 1}, {"stderr", "\u00a0oops\u3000\n"}},
       false, "oops"},
      {"silent failure", {{"exitCode", 3}}, false, "tts_engine exited with status Some(3)"},
      {"blank stderr counts as silent", {{"exitCode", 2}, {"stderr", "  \n\t\n"}},
       false, "tts_engine exited with status Some(2)"},
      {"killed", {{"killSelf", true}}, false, "tts_engine exited with status None"},
      {"killed with a message", {{"killSelf", true}, {"stderr", "dying\n"}}, false, "dying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s(c.scenario);
    EngineOutcome r = run({"synthesize"});
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(c.ok ? r.output : r.error, c.text);
  }
}

TEST(RunEngine, InvalidUtf8BecomesReplacementCharacters) {
  TempDir dir;
  auto engine = script(dir, "printf 'a\\377b\\300\\n'\nprintf 'bad \\376\\n' >&2\nexit $1\n");
  EngineOutcome ok = run({"0"}, engine);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.output, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\n");
  EngineOutcome failed = run({"1"}, engine);
  EXPECT_EQ(failed.error, "bad \xEF\xBF\xBD");
}

TEST(RunEngine, ArgumentsArriveUnchangedAndInOrder) {
  TempDir dir;
  fs::path record = dir.path / "record";
  Scenario s(json{{"recordFile", record.string()}});
  // The fake engine writes its --out file: into the temporary folder, never
  // wherever the test happens to run.
  const std::string out = "--out=" + (dir.path / "x\\y").string();
  std::vector<std::string> args = {"synthesize", "--text=a  b \"c\" 'd' $HOME; *",
                                   "", "--voice=\xC3\xA9t\xC3\xA9", out};
  ASSERT_TRUE(run(args).ok);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(json::parse(line), json(args));
}

TEST(RunEngine, ArgumentWithNulIsRefusedNotCut) {
  // exec would see only the text before the NUL: a shorter text spoken, or
  // another file written.
  TempDir dir;
  fs::path record = dir.path / "record";
  Scenario s(json{{"recordFile", record.string()}});
  EngineOutcome r = run({"synthesize", std::string("--out=a\0b", 9)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "failed to run tts_engine sidecar: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(record));
}

TEST(RunEngine, EngineGetsOnlyItsThreeStreamsAndDefaultSignals) {
  // A descriptor of ours left open in the engine (say the write end of a
  // concurrent run's output pipe) would keep that run from ever seeing the
  // end of its output. An ignored SIGPIPE would stay ignored in the engine,
  // and a signal blocked in the host (or while the engine is started) would
  // stay blocked in it: with SIGTERM blocked the engine could not be stopped.
  TempDir dir;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Not close-on-exec, and numbered above anything sh opens for itself.
  const int loose[2] = {::dup2(ends[0], 200), ::dup2(ends[1], 201)};
  ::close(ends[0]);
  ::close(ends[1]);
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  EngineOutcome r = run({}, script(dir, "ls /proc/$$/fd\ngrep SigIgn /proc/$$/status\n"));
  std::signal(SIGPIPE, previous);
  ::close(loose[0]);
  ::close(loose[1]);
  ASSERT_TRUE(r.ok) << r.error;
  std::istringstream lines(r.output);
  std::vector<std::string> fds;
  std::string line, ignored;
  while (std::getline(lines, line)) {
    if (line.rfind("SigIgn:", 0) == 0) ignored = line;
    else fds.push_back(line);
  }
  for (const auto& fd : fds) {
    EXPECT_NE(fd, std::to_string(loose[0]));
    EXPECT_NE(fd, std::to_string(loose[1]));
  }
  ASSERT_FALSE(ignored.empty());
  std::uint64_t mask = std::stoull(ignored.substr(ignored.find_first_not_of("SigIgn:\t ")), nullptr, 16);
  EXPECT_EQ(mask & (1u << (SIGPIPE - 1)), 0u) << ignored;

  // Run directly, as a shell would clear the mask itself.
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &saved);  // the pool's threads inherit it
  EngineOutcome status = run({"^SigBlk:", "/proc/self/status"}, "/bin/grep");
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(std::stoull(status.output.substr(status.output.find_first_not_of("SigBlk:\t ")), nullptr, 16), 0u)
      << status.output;
}

TEST(RunEngine, StandardInputIsClosed) {
  TempDir dir;
  // cat would wait forever on an open input.
  EngineOutcome r = run({}, script(dir, "cat\necho done\n"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, "done\n");
}

TEST(RunEngine, MissingOrUnlocatedEngine) {
  TempDir dir;
  EngineOutcome missing = run({"list-voices"}, dir.path / "no-such-engine");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "failed to run tts_engine sidecar: No such file or directory (os error 2)");

  EngineOutcome unlocated = run({"list-voices"}, fs::path());
  EXPECT_FALSE(unlocated.ok);
  EXPECT_EQ(unlocated.error.rfind("failed to locate tts_engine sidecar: ", 0), 0u)
      << unlocated.error;
}

TEST(RunEngine, MegabytesOnBothStreamsNeverBlock) {
  // Far more than a pipe holds on either stream: a runner that reads one
  // stream to its end before the other, or waits for the exit before
  // reading, never returns.
  std::string line(1023, 'x');
  line += '\n';
  for (int exit_code : {0, 1}) {
    SCOPED_TRACE(exit_code);
    Scenario s(json{{"stdout", line}, {"stdoutRepeat", 4096},
                {"stderr", line}, {"stderrRepeat", 4096}, {"exitCode", exit_code}});
    EngineOutcome r = run({"synthesize"});
    EXPECT_EQ(r.ok, exit_code == 0);
    if (r.ok) {
      EXPECT_EQ(r.output.size(), 4096u * 1024u);
    } else {
      EXPECT_EQ(r.error.size(), 4096u * 1024u - 1);  // the last line feed trimmed
    }
  }
}

TEST(RunEngine, ConcurrentRunsAreIndependent) {
  TempDir dir;
  Scenario s(json{{"delayMs", 300}});
  asio::io_context io;  // one thread for both: neither run may hold it
  auto voices = asio::co_spawn(io, run_engine(fake_engine(), {"list-voices"}),
                               asio::use_future);
  auto speech = asio::co_spawn(
      io,
      run_engine(fake_engine(), {"synthesize", "--voice=v", "--text=Hello there",
                                 "--out=" + (dir.path / "a.mp3").string()}),
      asio::use_future);
  io.run();
  EngineOutcome a = voices.get(), b = speech.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.output, "[]\n");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.output, "");
  EXPECT_EQ(fs::file_size(dir.path / "a.mp3"), 10u * 144u);
}

TEST(RunEngine, ManyRunsAtOnceOnTwoThreadsAllReturn) {
  // Starting an engine while other runs open and close their pipes on the
  // other pool thread must never leave a start half done: a launcher that
  // forks and rebuilds the reactor in the child hung here, with copies of
  // the host running on instead of the engine.
  unsetenv("FAKE_ENGINE_SCENARIO");
  asio::thread_pool pool(2);
  std::vector<std::future<int>> workers;
  for (int w = 0; w < 4; ++w)
    workers.push_back(asio::co_spawn(
        pool,
        []() -> asio::awaitable<int> {
          int ok = 0;
          for (int i = 0; i < 60; ++i) {
            std::vector<std::string> args(1, std::string("list-voices"));
            EngineOutcome r = co_await run_engine(fake_engine(), args);
            ok += r.ok;
          }
          co_return ok;
        },
        asio::use_future));
  for (auto& w : workers) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(w.get(), 60);
  }
}
