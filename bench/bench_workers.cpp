// Several chunks at once, measured on this machine.
//
// 1. Online: a 40-chunk voice-over through the core (narrafon-cli call
//    generate_audio) against the stand-in service answering each request
//    after 300 ms, with 1 and with 3 simultaneous requests: the job's wall
//    time over the sum of the service's own answer times (goal with 3:
//    <= 0.40).
// 2. Offline: 40 chunks spoken by the real engine's offline voices with 1
//    and with 2 at once, in interleaved rounds: the median wall time with 2
//    over the median with 1 (goal <= 0.60 on two cores).
//
// The machine's load average is printed beside the figures: other work on
// it slows the offline figure most.
//
//   build/bench/bench_workers
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "programs.hpp"

namespace {

using namespace bench;

std::string load_average() {
  std::string a, b, c;
  std::ifstream("/proc/loadavg") >> a >> b >> c;
  return a + " " + b + " " + c;
}

nlohmann::json chunks(int n) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < n; ++i)
    out.push_back("Chunk " + std::to_string(i + 1) +
                  " of the voice-over reads a few sentences of ordinary prose. It has commas, "
                  "full stops and enough words to be a fair request for the service.");
  return out;
}

// One generate_audio job in a fresh pair of roots; its wall time in ms.
double job(const fs::path& scratch, const std::string& name, int jobs, Env env, int& code) {
  const fs::path roots = scratch / name;
  env.push_back({"XDG_CACHE_HOME", (roots / "cache").string()});
  env.push_back({"XDG_DATA_HOME", (roots / "data").string()});
  const nlohmann::json args = {{"chunks", chunks(40)}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"},
                               {"pitch", "+0Hz"},      {"volume", "+0%"},           {"jobs", jobs}};
  const auto start = Clock::now();
  code = wait_for(spawn(kBuild / "narrafon-cli", {"call", "generate_audio", args.dump()}, env));
  const double wall = ms_since(start);
  fs::remove_all(roots);
  return wall;
}

void online(const fs::path& scratch) {
  std::printf("40-chunk voice-over online, service answering after 300 ms (load average %s):\n",
              load_average().c_str());
  for (int jobs : {1, 3}) {
    StandIn service(scratch / ("service" + std::to_string(jobs)), 300);
    int code = 0;
    const double wall = job(scratch, "online" + std::to_string(jobs), jobs,
                            {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.endpoint}},
                            code);
    service.stop();
    const auto [answered, answers] = service.answers();
    std::printf("  %d at once: exit %d, %d answers, wall %7.0f ms, answers %7.0f ms, ratio %.3f%s\n", jobs, code,
                answered, wall, answers, answers > 0 ? wall / answers : 0.0, jobs == 3 ? " (goal <= 0.40)" : "");
  }
}

// Interleaved rounds, so that other work on the machine weighs on both
// counts alike; the medians are compared.
void offline(const fs::path& scratch) {
  constexpr int kRounds = 5;
  std::printf("40-chunk voice-over offline, real engine, median of %d interleaved rounds (load average %s):\n",
              kRounds, load_average().c_str());
  std::vector<double> walls[3];
  int failures = 0;
  for (int round = 0; round < kRounds; ++round)
    for (int jobs : {1, 2}) {
      int code = 0;
      walls[jobs].push_back(job(scratch, "offline" + std::to_string(jobs), jobs, {{"NARRAFON_VOICE_SOURCE", "offline"}}, code));
      failures += code != 0;
    }
  const double one = median(walls[1]), two = median(walls[2]);
  std::printf("  1 at once: wall %7.0f ms\n  2 at once: wall %7.0f ms (%d failed runs)\n", one, two, failures);
  std::printf("  2 at once over 1          %.3f (goal <= 0.60; load average now %s)\n", one > 0 ? two / one : 0.0,
              load_average().c_str());
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("bench_workers." + std::to_string(getpid()));
  fs::create_directories(scratch);
  online(scratch);
  offline(scratch);
  fs::remove_all(scratch);
  return 0;
}
