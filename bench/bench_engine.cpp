// The offline engine's speed on chunk-sized English text, one process per
// chunk as a generation job runs it, against espeak-ng writing a WAV file
// and lame encoding it (the same two libraries used as command-line tools).
// Prints the real-time factor (seconds of audio per second of wall time),
// then checks that three joined outputs last as long as their sum.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "programs.hpp"

namespace {

using bench::run;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kEngine = fs::path(NARRAFON_BUILD_DIR) / "tts_engine";

// Five chunks of just under 400 characters, as the chunker packs them.
const std::vector<std::string> kChunks = {
    "The old lighthouse stood at the edge of the cliff, its white paint peeling after decades of "
    "salt and wind. Every evening the keeper climbed the spiral stairs, counted the steps out of "
    "habit, and lit the great lamp that swept across the dark water. Ships passing in the night "
    "would see the beam and know where the rocks were hidden. Nobody remembered when the light had "
    "last failed.",
    "Morning markets open early in the river towns. Farmers arrive before sunrise with carts of "
    "apples, cabbages and fresh bread, and the smell of roasted coffee drifts between the stalls. "
    "Children run errands for their parents while the older traders argue about prices and the "
    "weather. By noon most of the goods are gone, and the square is quiet again until the next "
    "market day arrives.",
    "Learning a new language takes patience and a little courage. At first every sentence feels "
    "like a puzzle with missing pieces, and simple conversations leave you tired. Then one day you "
    "catch a joke on the radio, or read a sign without translating it in your head. Those small "
    "victories add up. Practice a few minutes each day, listen closely, and do not be afraid of "
    "making mistakes.",
    "The train left the city on time, rolling slowly past warehouses and empty platforms before it "
    "gathered speed in the open country. Outside the window, fields of wheat gave way to pine "
    "forests and then to a wide grey lake. A woman across the aisle was knitting a blue scarf, "
    "while her son pressed his face to the glass and counted the cows he saw along the way home.",
    "Good soup starts with a patient hand. Soften the onions slowly in butter until they turn "
    "golden, then add the carrots, celery and a pinch of salt. Pour in the stock, let it simmer "
    "for half an hour, and taste it before you decide what it still needs. A squeeze of lemon at "
    "the end brightens everything. Serve it hot with thick slices of bread and plenty of good "
    "company.",
};

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("narrafon-bench-engine-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Playing time of a file of 144-byte frames of 24 ms each.
double frames_seconds(const fs::path& mp3) {
  return static_cast<double>(fs::file_size(mp3) / 144) * 0.024;
}

std::vector<std::string> engine_args(const std::string& text, const fs::path& out) {
  return {kEngine.string(), "synthesize", "--voice=en-US-AriaNeural", "--text=" + text,
          "--out=" + out.string(), "--rate=+0%", "--pitch=+0Hz", "--volume=+0%",
          "--subs=" + fs::path(out).replace_extension(".json").string()};
}

// CPU seconds used by finished child processes so far; on a busy machine
// this is steadier than wall time.
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, double audio_s, double wall_s, double cpu_s) {
  state.counters["audio_s"] = audio_s;
  state.counters["realtime_x"] = wall_s > 0 ? audio_s / wall_s : 0;
  state.counters["cpu_realtime_x"] = cpu_s > 0 ? audio_s / cpu_s : 0;
}

void BM_TtsEngineChunk(benchmark::State& state) {
  const fs::path out = scratch() / "engine.mp3";
  double audio = 0, wall = 0;
  const double cpu_before = children_cpu();
  size_t i = 0;
  for (auto _ : state) {
    const auto& text = kChunks[i++ % kChunks.size()];
    const auto start = Clock::now();
    if (run(engine_args(text, out)) != 0) {
      state.SkipWithError("tts_engine failed");
      return;
    }
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    audio += frames_seconds(out);
  }
  report(state, audio, wall, children_cpu() - cpu_before);
}

// The same voice, rate and MP3 form through the two command-line tools.
void BM_EspeakCliThenLame(benchmark::State& state) {
  const fs::path wav = scratch() / "cli.wav", out = scratch() / "cli.mp3";
  double audio = 0, wall = 0;
  const double cpu_before = children_cpu();
  size_t i = 0;
  for (auto _ : state) {
    const auto& text = kChunks[i++ % kChunks.size()];
    const auto start = Clock::now();
    if (run({"espeak-ng", "-v", "gmw/en-US+f3", "-w", wav.string(), text}) != 0 ||
        run({"lame", "--quiet", "-q", "7", "-m", "m", "-b", "48", "--cbr", "--resample", "24", "-t",
             wav.string(), out.string()}) != 0) {
      state.SkipWithError("espeak-ng or lame failed (are both installed?)");
      return;
    }
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    audio += frames_seconds(out);
  }
  report(state, audio, wall, children_cpu() - cpu_before);
}

BENCHMARK(BM_TtsEngineChunk)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EspeakCliThenLame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three chunk files joined byte for byte: ffprobe must report the sum of
// their durations (within 30 ms), 24000 Hz, mono, mp3.
void check_join() {
  std::string joined;
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const fs::path out = scratch() / ("join_" + std::to_string(i) + ".mp3");
    if (run(engine_args(kChunks[static_cast<size_t>(i)], out)) != 0) {
      std::cout << "join check: tts_engine failed\n";
      return;
    }
    std::ifstream in(out, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    joined += bytes.str();
    sum += frames_seconds(out);
  }
  const fs::path whole = scratch() / "joined.mp3", probe = scratch() / "probe.txt";
  std::ofstream(whole, std::ios::binary) << joined;
  const std::string command =
      "ffprobe -v error -show_entries format=format_name,duration:stream=sample_rate,channels "
      "-of default=noprint_wrappers=1 '" + whole.string() + "' > '" + probe.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::cout << "join check: ffprobe unavailable\n";
    return;
  }
  std::ifstream in(probe);
  std::string line, summary;
  double probed = -1;
  while (std::getline(in, line)) {
    summary += line + " ";
    if (line.rfind("duration=", 0) == 0) probed = std::stod(line.substr(9));
  }
  const double diff_ms = (probed - sum) * 1000.0;
  std::cout << "join check: sum of parts " << sum << " s, ffprobe " << summary << "difference "
            << diff_ms << " ms -> " << (std::abs(diff_ms) <= 30 ? "OK" : "MISMATCH") << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The offline voices are what this measures; never the online service.
  setenv("NARRAFON_VOICE_SOURCE", "offline", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  check_join();
  fs::remove_all(scratch());
  return 0;
}
