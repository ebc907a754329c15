// chunk_script over long mixed-language scripts (Latin with abbreviations
// and decimals, Cyrillic, Chinese, Arabic, emoji): throughput for 10 MB and
// 100 MB, how time scales with size, and peak memory for 100 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "script/chunking.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMB = 1000 * 1000;

std::string mixed_script(std::size_t bytes) {
  const std::string paragraph =
      "Dr. Smith arrived at 9.30 a.m. and sat down. It cost 3.50 dollars, "
      "approx. twice the usual! Was it worth it?! J. R. R. Tolkien wrote it... "
      "Then we left.\n\n"
      "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440. "
      "\u042d\u0442\u043e \u0442\u0435\u0441\u0442 \u043d\u043e\u043c\u0435\u0440 \u0434\u0432\u0430! "
      "\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002\u6211\u4eec\u53bb\u516c\u56ed\u5427\u3002 "
      "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645. "
      "\u0643\u064a\u0641 \u062d\u0627\u0644\u0643\u061f \U0001F600\U0001F680 fine. "
      "A long line without a stop goes on and on\nover a line break\u00a0and more. ";
  std::string s;
  s.reserve(bytes + paragraph.size());
  while (s.size() < bytes) s += paragraph;
  return s;
}

const std::string& script_of(std::size_t mb) {
  static const std::string ten = mixed_script(10 * kMB);
  static std::string hundred;
  if (mb == 10) return ten;
  if (hundred.empty())
    for (int i = 0; i < 10; ++i) hundred += ten;
  return hundred;
}

void BM_ChunkScript(benchmark::State& state) {
  const std::string& script = script_of(static_cast<std::size_t>(state.range(0)));
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto result = narrafon::chunk_script(script);
    chunks = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkScript)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall = 0;     // seconds
  double cpu = 0;      // seconds of processor time, user and system
  double rss_mb = 0;   // peak resident memory of the whole process
  double base_mb = 0;  // the same before chunking: the script itself
};

// One call in a fresh process: a cold heap, as when the command runs once,
// and a peak memory figure that nothing else of this program inflates.
Run run_in_child(std::size_t megabytes) {
  Run run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string script = mixed_script(megabytes * kMB);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto begin = Clock::now();
    auto result = narrafon::chunk_script(script);
    benchmark::DoNotOptimize(result.data());
    Run r;
    r.wall = std::chrono::duration<double>(Clock::now() - begin).count();
    ::getrusage(RUSAGE_SELF, &after);
    r.cpu = cpu_seconds(after) - cpu_seconds(before);
    r.rss_mb = after.ru_maxrss / 1024.0;
    r.base_mb = before.ru_maxrss / 1024.0;
    if (::write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  ::close(fds[1]);
  if (::read(fds[0], &run, sizeof run) != sizeof run) run = Run{};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return run;
}

// The median of three fresh runs by processor time (a shared machine
// stretches wall time, not processor time).
Run median_run(std::size_t megabytes) {
  Run runs[3];
  for (auto& r : runs) r = run_in_child(megabytes);
  std::sort(std::begin(runs), std::end(runs),
            [](const Run& a, const Run& b) { return a.cpu < b.cpu; });
  return runs[1];
}

}  // namespace

int main(int argc, char** argv) {
  // Fresh processes first, while this one holds nothing big to copy.
  Run r10 = median_run(10);
  Run r100 = median_run(100);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("one call in a fresh process, median of 3:\n");
  for (auto [size, r] : {std::pair{10, r10}, std::pair{100, r100}})
    std::printf("  %3d MB: %.0f ms processor (%.0f MB/s), %.0f ms wall; peak RSS %.0f MB "
                "(%.0f MB before the call)\n",
                size, r.cpu * 1e3, size / r.cpu, r.wall * 1e3, r.rss_mb, r.base_mb);
  std::printf("10x input took %.2fx processor time, %.2fx wall time "
              "(targets: >= 100 MB/s, <= 11x, < 1 GB peak for 100 MB)\n",
              r100.cpu / r10.cpu, r100.wall / r10.wall);
  return 0;
}
