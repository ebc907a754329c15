// What a generation job adds on top of the engine runs themselves: one job
// of 1,000 chunks with an engine that only writes a small file, against
// starting that same program 1,000 times directly and waiting for each.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/workdir.hpp"
#include "lib.hpp"
#include "sidecar.hpp"

// Times the same number of engine runs at three levels: a full generate_audio job through
// dispatch, run_engine called in a row from one coroutine, and plain posix_spawn with waitpid.
// Runner and Direct take their arguments from engine_args, while Job passes matching text and
// settings as JSON. Each benchmark works in a fresh scratch folder, removes it afterwards, and
// leaves its wall and processor times in globals. main reads those once the benchmarks have
// finished and prints cost per chunk and the ratio of job to direct spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 1000;

const fs::path kEngine = fs::path(NARRAFON_BUILD_DIR) / "tests" / "fake_engine";

struct NullEvents final : narrafon::EventSink {
  void emit(const std::string&, const narrafon::json&) override {}
};

// The path depends only on the process id, so every call wipes and recreates the same folder. Call
// it once per benchmark and keep the result; a second call would delete files still in use.
fs::path scratch() {
  fs::path dir = fs::temp_directory_path() / ("narrafon-bench-gen-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Zero means the benchmark hasn't run, for instance because a command-line filter left it out.
// main tests for that before dividing.
double job_seconds = 0, runner_seconds = 0, direct_seconds = 0;
// Processor time of this process and its waited-for children: on a busy
// machine the wall times swing with other work, this much less.
double job_cpu = 0, runner_cpu = 0, direct_cpu = 0;

// Returns a running total, so callers take a reading before and after and subtract. Children count
// only once they have been waited for, so the second reading has to come after the last engine was
// reaped.
double cpu_seconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto s = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

// Holds the arguments without the program name: run_engine gets the path separately, and Direct
// puts it in front itself. The index gives each run its own output and subtitle file.
std::vector<std::string> engine_args(const fs::path& root, int i) {
  return {"synthesize", "--voice=v", "--text=A short sentence of speech.",
          "--out=" + (root / narrafon::numbered_name("chunk_", i, ".mp3")).string(),
          "--rate=+0%", "--pitch=+0Hz", "--volume=+0%",
          "--subs=" + (root / narrafon::numbered_name("chunk_", i, ".json")).string()};
}

void Job(benchmark::State& state) {
  fs::path root = scratch();
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  std::vector<std::string> chunks(kChunks, "A short sentence of speech.");
  for (auto _ : state) {
    boost::asio::thread_pool pool(2);
    NullEvents events;
    narrafon::GenerationState generation;
    narrafon::App app{events, generation, pool.get_executor(), kEngine};
    narrafon::json args = {{"chunks", chunks}, {"voice", "v"}, {"rate", "+0%"},
                           {"pitch", "+0Hz"}, {"volume", "+0%"},
                           {"jobDir", (root / "job").string()}};
    // dispatch delivers its reply through a callback. The promise turns that into something this
    // thread can block on, so the timed span ends when the reply arrives.
    std::promise<narrafon::Reply> answer;
    double cpu_start = cpu_seconds();
    auto start = Clock::now();
    narrafon::dispatch(app, "generate_audio", args,
                       [&](narrafon::Reply r) { answer.set_value(std::move(r)); });
    narrafon::Reply r = answer.get_future().get();
    job_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    job_cpu = cpu_seconds() - cpu_start;
    // Joined after both readings, so stopping the pool isn't charged to the job.
    pool.join();
    // An ok reply isn't enough: the job must also report all 1,000 chunks as completed, or the
    // time would describe less work than the other two benchmarks do.
    if (!r.ok || r.value["completed"] != kChunks) state.SkipWithError("job did not finish");
  }
  // Seconds times 1000 gives milliseconds, shared among the chunks: a job of 2.5 s is 2500 / 1000
  // = 2.5 ms per chunk.
  state.counters["ms_per_chunk"] = job_seconds * 1000 / kChunks;
  fs::remove_all(root);
}

// The engine runner alone, 1,000 runs in a row: separates the runner's own
// cost from the job's.
void Runner(benchmark::State& state) {
  fs::path root = scratch();
  for (auto _ : state) {
    boost::asio::thread_pool pool(2);
    double cpu_start = cpu_seconds();
    auto start = Clock::now();
    auto done = boost::asio::co_spawn(
        pool,
        [&]() -> boost::asio::awaitable<bool> {
          for (int i = 0; i < kChunks; ++i) {
            // Awaiting each run before starting the next keeps one engine going at a time, as in
            // Direct. The first failed run ends the loop with false.
            auto run = co_await narrafon::run_engine(kEngine, engine_args(root, i));
            if (!run.ok) co_return false;
          }
          co_return true;
        },
        boost::asio::use_future);
    // Blocks until the coroutine has finished, which also keeps root alive for the lambda that
    // refers to it. An exception inside the coroutine would be rethrown here.
    if (!done.get()) state.SkipWithError("engine run failed");
    runner_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    runner_cpu = cpu_seconds() - cpu_start;
    pool.join();
  }
  state.counters["ms_per_chunk"] = runner_seconds * 1000 / kChunks;
  fs::remove_all(root);
}

void Direct(benchmark::State& state) {
  fs::path root = scratch();
  for (auto _ : state) {
    double cpu_start = cpu_seconds();
    auto start = Clock::now();
    for (int i = 0; i < kChunks; ++i) {
      std::vector<std::string> args = engine_args(root, i);
      // Must come before argv is filled, because argv points into these strings and an insertion
      // would move them.
      args.insert(args.begin(), kEngine.string());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid;
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("spawn failed");
        // Leaves the loop before waitpid, since a failed spawn gives no child to wait for.
        break;
      }
      int status;
      // Waits before the next spawn, so the runs are strictly one after another and each child's
      // processor time is in the total by the time cpu_seconds is read again.
      waitpid(pid, &status, 0);
    }
    direct_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    direct_cpu = cpu_seconds() - cpu_start;
  }
  state.counters["ms_per_chunk"] = direct_seconds * 1000 / kChunks;
  fs::remove_all(root);
}

BENCHMARK(Job)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Runner)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Direct)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Engines started later inherit this environment, so a value left in the calling shell can't
  // reach them and change what is measured.
  unsetenv("FAKE_ENGINE_SCENARIO");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (job_seconds > 0 && direct_seconds > 0)
    std::printf("job %.3f ms/chunk, runner alone %.3f ms/chunk, direct spawn %.3f ms/chunk; "
                "job/direct %.2fx (target <= 1.5x)\n",
                job_seconds * 1000 / kChunks, runner_seconds * 1000 / kChunks,
                direct_seconds * 1000 / kChunks, job_seconds / direct_seconds);
  if (job_cpu > 0 && direct_cpu > 0)
    std::printf("processor time: job %.3f ms/chunk, runner alone %.3f ms/chunk, direct spawn "
                "%.3f ms/chunk; job/direct %.2fx\n",
                job_cpu * 1000 / kChunks, runner_cpu * 1000 / kChunks,
                direct_cpu * 1000 / kChunks, job_cpu / direct_cpu);
  return 0;
}
