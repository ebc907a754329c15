// cache_size over 100,000 small files in 1,000 job folders, against
// `du -sb` walking the same tree in the same run. The tree is walked once
// before timing, so both work from a warm cache.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "commands/commands.hpp"

// Builds a scratch tree of job folders filled with small files, then measures how long
// narrafon::cache_size takes on it and how long du takes on the same folders. The tree is a
// function-local static, made on the first call to tree() and removed at program exit, and
// building it also points the XDG variables at it. The program therefore calls tree() before
// anything else. The Google Benchmark runs report each side separately, and the closing
// best-of-five timings give the printed ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using narrafon::json;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

struct NullEvents final : narrafon::EventSink {
  void emit(const std::string&, const json&) override {}
};

struct Tree {
  fs::path base;
  fs::path jobs;
  Tree() {
    base = fs::temp_directory_path() / ("narrafon-bench-cache-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // Set before any call to cache_size in this program, because the folders below are created
    // under this same cache path.
    setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    jobs = base / "cache" / "com.narrafon.tts" / "jobs";
    std::string content(400, 'x');
    for (int f = 0; f < kFolders; ++f) {
      fs::path dir = jobs / std::to_string(1700000000000LL + f);
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "chunk_%04d.mp3", i);
        // Sizes run from 100 to at most 399 bytes, so the 400-byte content is long enough for
        // every file: i = 42 gives 100 + 294 = 394, and i = 43 wraps to 100 + 1 = 101.
        std::ofstream(dir / name, std::ios::binary).write(content.data(), 100 + (i * 7) % 300);
      }
    }
  }
  ~Tree() {
    // The error_code overload reports a failed removal without throwing. An exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// Each call builds its own host objects and pool and joins the pool before returning, so their
// setup and shutdown are part of the measured time.
json cache_size_now() {
  NullEvents events;
  narrafon::GenerationState generation;
  boost::asio::thread_pool pool(1);
  narrafon::App app{events, generation, pool.get_executor(), {}};
  json size = narrafon::cache_size(app, json::object());
  pool.join();
  return size;
}

void du() {
  std::string path = tree().jobs.string();
  const char* argv[] = {"du", "-sb", path.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The child is waited for only if the spawn succeeded, since pid has no usable value otherwise.
  if (posix_spawnp(&pid, "du", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
    ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

void BM_CacheSize(benchmark::State& state) {
  // Makes sure the tree exists before the timed loop, so its construction can't fall into the
  // first iteration.
  tree();
  for (auto _ : state) benchmark::DoNotOptimize(cache_size_now());
  state.counters["files"] = static_cast<double>(kFolders * kFilesPerFolder);
}
BENCHMARK(BM_CacheSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuSb(benchmark::State& state) {
  tree();
  for (auto _ : state) du();
}
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the fastest run, the one least disturbed by other work. The starting value is in
// milliseconds and far above any real run; with runs = 0 it would be returned as is.
template <typename F>
double best_ms(F f, int runs) {
  double best = 1e12;
  for (int i = 0; i < runs; ++i) {
    auto begin = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  tree();
  std::printf("cache_size of the tree: %s\n", cache_size_now().dump().c_str());
  du();  // warm the cache
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double ours = best_ms(cache_size_now, 5);
  double theirs = best_ms(du, 5);
  std::printf("cache_size %.1f ms, du -sb %.1f ms over %d files in %d folders: "
              "%.2fx du (target <= 1.5x)\n",
              ours, theirs, kFolders * kFilesPerFolder, kFolders, ours / theirs);
  return 0;
}
