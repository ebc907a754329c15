// Assembling a long voice-over: export_subtitles and concat_audio over
// 1,000 chunk MP3s of 100 KB each, against `cat` reading the same files
// (to /dev/null, and into one file). Files are read once first, so every
// contender works from a warm page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "commands/commands.hpp"
#include "base/workdir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using narrafon::json;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 1000;
constexpr int kFramesPerChunk = 711;  // 711 x 144 bytes = 102,384 bytes

struct NullEvents final : narrafon::EventSink {
  void emit(const std::string&, const json&) override {}
};

struct Fixture {
  fs::path dir;
  std::vector<std::string> chunks, subs;
  Fixture() {
    dir = fs::temp_directory_path() / ("narrafon-bench-asm-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // MPEG-2 Layer III 24 kHz 48 kbit/s frames, as the engine writes them.
    std::string frame(144, '\x55');
    frame[0] = '\xFF', frame[1] = '\xF3', frame[2] = '\x64', frame[3] = '\xC0';
    std::string mp3;
    for (int f = 0; f < kFramesPerChunk; ++f) mp3 += frame;
    json words = json::array();
    for (int w = 0; w < 60; ++w)
      words.push_back({{"offset", w * 280.0}, {"duration", 250.0},
                       {"text", w % 12 == 11 ? "sentence." : "word"}});
    std::string timing = words.dump();
    for (int i = 0; i < kChunks; ++i) {
      chunks.push_back((dir / narrafon::numbered_name("chunk_", i, ".mp3")).string());
      subs.push_back((dir / narrafon::numbered_name("chunk_", i, ".json")).string());
      std::ofstream(chunks.back(), std::ios::binary) << mp3;
      std::ofstream(subs.back(), std::ios::binary) << timing;
    }
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::map<std::string, double> seconds;

void record(const char* name, Clock::time_point start) {
  seconds[name] = std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs cat over `files`, its output going to `out`.
bool run_cat(const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> args = {"/bin/cat"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class F>
void timed(benchmark::State& state, const char* name, F body) {
  body();  // warm the page cache and the code
  for (auto _ : state) {
    auto start = Clock::now();
    if (!body()) state.SkipWithError("failed");
    record(name, start);
  }
}

struct Host {
  boost::asio::thread_pool pool{1};
  NullEvents events;
  narrafon::GenerationState generation;
  narrafon::App app{events, generation, pool.get_executor(), {}};
};

void ExportSubtitles(benchmark::State& state) {
  auto& f = fixture();
  Host host;
  json args = {{"subPaths", f.subs}, {"chunkPaths", f.chunks}, {"format", "srt"},
               {"outputPath", (f.dir / "output.srt").string()}};
  timed(state, "export_subtitles", [&] {
    narrafon::export_subtitles(host.app, args);
    return true;
  });
}

void CatToDevNull(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> all = f.chunks;
  all.insert(all.end(), f.subs.begin(), f.subs.end());
  timed(state, "cat_devnull", [&] { return run_cat(all, "/dev/null"); });
}

// Open, read into one reused buffer, close: every file in turn.
bool read_all(const std::vector<std::string>& paths, std::vector<char>& buffer) {
  for (const auto& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  return true;
}

// The least any reader pays: open, read into one reused buffer, close. On
// some virtual machines cat pays far more per file (it maps and unmaps a
// fresh buffer for each), so this is the fairer floor to compare with.
void ReadLoop(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> all = f.chunks;
  all.insert(all.end(), f.subs.begin(), f.subs.end());
  std::vector<char> buffer(256 * 1024);
  timed(state, "read_loop", [&] { return read_all(all, buffer); });
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// export_subtitles against the plain read, the two taking turns so that a
// busy machine slows both alike: the median of the rounds' ratios, in wall
// time and in this thread's processor time (which others' load disturbs less).
void frame_walk_ratio() {
  constexpr int kRounds = 9;
  auto& f = fixture();
  Host host;
  json args = {{"subPaths", f.subs}, {"chunkPaths", f.chunks}, {"format", "srt"},
               {"outputPath", (f.dir / "output.srt").string()}};
  std::vector<std::string> all = f.chunks;
  all.insert(all.end(), f.subs.begin(), f.subs.end());
  std::vector<char> buffer(256 * 1024);
  std::vector<double> wall_ratios, cpu_ratios, exports, reads;
  narrafon::export_subtitles(host.app, args);  // warm
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    double cpu_start = thread_cpu_seconds();
    if (!read_all(all, buffer)) return;
    auto middle = Clock::now();
    double cpu_middle = thread_cpu_seconds();
    narrafon::export_subtitles(host.app, args);
    auto end = Clock::now();
    double cpu_end = thread_cpu_seconds();
    reads.push_back(std::chrono::duration<double>(middle - start).count());
    exports.push_back(std::chrono::duration<double>(end - middle).count());
    wall_ratios.push_back(exports.back() / reads.back());
    cpu_ratios.push_back((cpu_end - cpu_middle) / (cpu_middle - cpu_start));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("frame walk: export_subtitles / plain read = %.2fx wall, %.2fx processor "
              "(target <= 1.5x; median of %d interleaved rounds, wall %.1f ms vs %.1f ms)\n",
              median(wall_ratios), median(cpu_ratios), kRounds, median(exports) * 1000,
              median(reads) * 1000);
}

void ConcatAudio(benchmark::State& state) {
  auto& f = fixture();
  Host host;
  json args = {{"chunkPaths", f.chunks}, {"outputPath", (f.dir / "output.mp3").string()},
               {"cleanup", false}};
  timed(state, "concat_audio", [&] {
    narrafon::concat_audio(host.app, args);
    return true;
  });
}

void CatToFile(benchmark::State& state) {
  auto& f = fixture();
  timed(state, "cat_file", [&] { return run_cat(f.chunks, (f.dir / "cat.mp3").string()); });
}

BENCHMARK(ExportSubtitles)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CatToDevNull)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadLoop)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConcatAudio)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CatToFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* a, const char* b, const char* target) {
    if (seconds.count(a) && seconds.count(b) && seconds[b] > 0)
      std::printf("%s %.1f ms vs %s %.1f ms (last run): %.2fx (target <= %s)\n", a,
                  seconds[a] * 1000, b, seconds[b] * 1000, seconds[a] / seconds[b], target);
  };
  ratio("export_subtitles", "cat_devnull", "2x");
  ratio("concat_audio", "cat_file", "1.5x");
  frame_walk_ratio();
  return 0;
}
