// The cost of levelling a one-hour voice-over (measure, gain steps, file
// rewrite), against an estimate of what generating that hour offline costs:
// the real engine timed on a few chunks, scaled by playing time. Measured
// twice: by decoding the joined hour, and from the engine's loudness
// records of its chunks, as jobs now do; and what the engine's measuring
// adds to its own time, timed on the chunks' audio. Then what
// levelling achieves on the engine's own voice: a voice-over brought to each
// target, read back by ffmpeg's ebur128 filter as an independent meter, and
// the spread between two podcast speakers spoken at different volumes.
// The hour is one engine chunk's frames repeated; each chunk file starts
// with an empty bit reservoir, so the repeats decode as one long file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <ebur128.h>

#include "media/loudness.hpp"
#include "media/loudness_record.hpp"
#include "pcm_loudness.hpp"

#include "programs.hpp"

namespace {

using bench::run;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using narrafon::LoudnessTarget;

const fs::path kEngine = fs::path(NARRAFON_BUILD_DIR) / "tts_engine";
constexpr double kHour = 3600;
constexpr double kFrameSeconds = 0.024;  // 576 samples at 24 kHz
constexpr std::size_t kFrameBytes = 144;  // 48 kbit/s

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
    "Good soup starts with a patient hand. Soften the onions slowly in butter until they turn "
    "golden, then add the carrots, celery and a pinch of salt. Pour in the stock, let it simmer "
    "for half an hour, and taste it before you decide what it still needs. A squeeze of lemon at "
    "the end brightens everything. Serve it hot with thick slices of bread and plenty of good "
    "company.",
};

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("narrafon-bench-loudness-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// CPU seconds of this process, or of its finished children; on a shared
// machine these are steadier than wall time.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Engine chunks and how long the engine took for them.
struct Generated {
  std::vector<std::string> chunks;
  std::vector<fs::path> files;  // the chunks' files, each with its record
  double wall = 0;
  double cpu = 0;
  double audio = 0;
};

Generated generate(const std::string& volume = "+0%") {
  Generated g;
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  for (std::size_t i = 0; i < kChunks.size(); ++i) {
    const fs::path out = scratch() / ("chunk_" + volume + "_" + std::to_string(i) + ".mp3");
    const auto start = Clock::now();
    const int rc = run({kEngine.string(), "synthesize", "--voice=en-US-AriaNeural", "--text=" + kChunks[i],
                        "--out=" + out.string(), "--rate=+0%", "--pitch=+0Hz", "--volume=" + volume,
                        "--subs=" + fs::path(out).replace_extension(".json").string(),
                        "--loudness=" + narrafon::loudness_record_path(out).string()});
    if (rc != 0) return {};
    g.wall += std::chrono::duration<double>(Clock::now() - start).count();
    g.chunks.push_back(slurp(out));
    g.files.push_back(out);
    g.audio += static_cast<double>(g.chunks.back().size() / kFrameBytes) * kFrameSeconds;
  }
  g.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
  return g;
}

const Generated& generated() {
  static const Generated g = generate();
  return g;
}

// One hour of the engine's frames, chunk after chunk.
const std::string& hour() {
  static const std::string bytes = [] {
    std::string out;
    const auto& chunks = generated().chunks;
    const auto frames = static_cast<std::size_t>(kHour / kFrameSeconds);
    out.reserve(frames * kFrameBytes);
    for (std::size_t i = 0; out.size() < frames * kFrameBytes; ++i) out += chunks[i % chunks.size()];
    out.resize(frames * kFrameBytes);
    return out;
  }();
  return bytes;
}

double best_level_ms = 0, best_level_cpu_ms = 0;

void BM_MeasureHour(benchmark::State& state) {
  for (auto _ : state) {
    const narrafon::Loudness l = narrafon::measure_mp3(hour());
    benchmark::DoNotOptimize(l.integrated);
    state.counters["lufs"] = l.integrated;
    state.counters["dBTP"] = l.true_peak;
  }
}

void BM_GainStepsHour(benchmark::State& state) {
  std::string bytes = hour();
  int steps = 1;
  for (auto _ : state) {
    narrafon::apply_gain_steps(bytes, steps);
    steps = -steps;  // back and forth, so the fields never saturate
  }
}

// What a job pays: read the file, measure, step, write it back whole.
void BM_LevelFileHour(benchmark::State& state) {
  const fs::path file = scratch() / "hour.mp3";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary) << hour();
    state.ResumeTiming();
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    const narrafon::Levelling lv = narrafon::level_mp3_file(file, LoudnessTarget::Podcast);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu_ms = (cpu_seconds(RUSAGE_SELF) - cpu_start) * 1000;
    if (!lv.error.empty()) {
      state.SkipWithError(lv.error.c_str());
      return;
    }
    best_level_ms = best_level_ms == 0 ? ms : std::min(best_level_ms, ms);
    best_level_cpu_ms = best_level_cpu_ms == 0 ? cpu_ms : std::min(best_level_cpu_ms, cpu_ms);
    state.counters["steps"] = lv.steps;
  }
}

// The hour as a job has it: whole chunk files one after another, each
// a piece with its record.
struct PieceHour {
  std::string bytes;
  std::vector<narrafon::ProgrammePiece> pieces;
};

const PieceHour& piece_hour() {
  static const PieceHour hour = [] {
    PieceHour out;
    const Generated& g = generated();
    for (std::size_t i = 0; out.bytes.size() / kFrameBytes * kFrameSeconds < kHour; ++i) {
      out.bytes += g.chunks[i % g.chunks.size()];
      out.pieces.push_back({g.files[i % g.files.size()], false});
    }
    return out;
  }();
  return hour;
}

double best_pieces_ms = 0, best_pieces_cpu_ms = 0;

// What a job pays now: read the joined file, combine the records, step,
// write it back whole.
void BM_LevelPiecesHour(benchmark::State& state) {
  const fs::path file = scratch() / "hour-pieces.mp3";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary) << piece_hour().bytes;
    state.ResumeTiming();
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    const narrafon::Levelling lv = narrafon::level_joined_file(file, piece_hour().pieces, LoudnessTarget::Podcast);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu_ms = (cpu_seconds(RUSAGE_SELF) - cpu_start) * 1000;
    if (!lv.error.empty()) {
      state.SkipWithError(lv.error.c_str());
      return;
    }
    best_pieces_ms = best_pieces_ms == 0 ? ms : std::min(best_pieces_ms, ms);
    best_pieces_cpu_ms = best_pieces_cpu_ms == 0 ? cpu_ms : std::min(best_pieces_cpu_ms, cpu_ms);
    state.counters["steps"] = lv.steps;
    state.counters["lufs"] = lv.before.integrated;
  }
}

// The chunks' audio as the engine holds it before encoding: 16-bit mono
// at espeak-ng's 22050 Hz (decoded back from the chunks, which costs the
// meter the same per sample).
std::vector<std::vector<short>> chunk_pcm() {
  std::vector<std::vector<short>> out;
  for (const fs::path& f : generated().files) {
    const std::string cmd = "ffmpeg -v error -i '" + f.string() + "' -f s16le -ar 22050 -ac 1 -";
    std::vector<short> pcm;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
      short buf[4096];
      while (std::size_t n = std::fread(buf, sizeof(short), 4096, p)) pcm.insert(pcm.end(), buf, buf + n);
      pclose(p);
    }
    out.push_back(std::move(pcm));
  }
  return out;
}

struct EngineMeterCost {
  double own_ms_per_hour = 0;       // the engine's meter and record
  double libebur128_ms_per_hour = 0;  // the same energies from libebur128
};

// CPU time per hour of audio, best of several rounds over the chunks.
EngineMeterCost engine_meter_cost() {
  const auto pcm = chunk_pcm();
  double seconds = 0;
  for (const auto& p : pcm) seconds += static_cast<double>(p.size()) / 22050;
  EngineMeterCost cost;
  if (seconds <= 0) return cost;
  double best_own = 1e9, best_lib = 1e9;
  for (int round = 0; round < 7; ++round) {
    double t0 = cpu_seconds(RUSAGE_SELF);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      engine::PcmLoudness meter(22050, 0.95);
      for (std::size_t at = 0; at < pcm[i].size(); at += 4096)
        meter.add(pcm[i].data() + at, static_cast<int>(std::min<std::size_t>(4096, pcm[i].size() - at)));
      meter.finish();
      benchmark::DoNotOptimize(meter.record(generated().chunks[i]));
    }
    best_own = std::min(best_own, cpu_seconds(RUSAGE_SELF) - t0);
    t0 = cpu_seconds(RUSAGE_SELF);
    for (const auto& p : pcm) {
      ebur128_state* st = ebur128_init(1, 22050, EBUR128_MODE_M);
      std::vector<double> blocks;
      for (std::size_t at = 0; at < p.size(); at += 2205) {
        ebur128_add_frames_short(st, p.data() + at, std::min<std::size_t>(2205, p.size() - at));
        double l = 0;
        ebur128_loudness_window(st, 100, &l);
        blocks.push_back(l);
      }
      benchmark::DoNotOptimize(blocks.data());
      ebur128_destroy(&st);
    }
    best_lib = std::min(best_lib, cpu_seconds(RUSAGE_SELF) - t0);
  }
  cost.own_ms_per_hour = best_own / seconds * kHour * 1000;
  cost.libebur128_ms_per_hour = best_lib / seconds * kHour * 1000;
  return cost;
}

// ffmpeg's ebur128 summary of a file: integrated loudness and true peak.
std::pair<double, double> ffmpeg_meter(const fs::path& mp3) {
  const std::string cmd = "ffmpeg -hide_banner -nostats -i '" + mp3.string() +
                          "' -af ebur128=peak=true -f null - 2>&1";
  std::string text;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  const std::size_t summary = text.rfind("Summary:");
  if (summary == std::string::npos) return {NAN, NAN};
  const std::string tail = text.substr(summary);
  auto number_after = [&](const char* label) {
    const std::size_t at = tail.find(label);
    return at == std::string::npos ? NAN : std::atof(tail.c_str() + at + std::strlen(label));
  };
  return {number_after("I:"), number_after("Peak:")};
}

// A voice-over of the engine's chunks (at `volume`) levelled to each target
// as a job levels it, from the chunks' records.
void report_targets(const std::string& volume, const Generated& g) {
  std::string joined;
  std::vector<narrafon::ProgrammePiece> pieces;
  for (std::size_t i = 0; i < g.chunks.size(); ++i) {
    joined += g.chunks[i];
    pieces.push_back({g.files[i], false});
  }
  for (LoudnessTarget target : {LoudnessTarget::Podcast, LoudnessTarget::Audiobook, LoudnessTarget::Broadcast}) {
    const fs::path file = scratch() / "levelled.mp3";
    std::ofstream(file, std::ios::binary) << joined;
    const narrafon::Levelling lv = narrafon::level_joined_file(file, pieces, target);
    const auto [lufs, peak] = ffmpeg_meter(file);
    const double aim = *narrafon::target_lufs(target);
    std::printf(
        "loudness %s at volume %s to %s (%.0f LUFS): ffmpeg ebur128 I = %.1f LUFS (%+.1f LU), true peak %.1f "
        "dBTP; own meter before %.1f LUFS / %.1f dBTP, %d steps%s\n",
        "engine voice-over", volume.c_str(), std::string(narrafon::loudness_target_name(target)).c_str(), aim, lufs,
        lufs - aim, peak, lv.before.integrated, lv.before.true_peak, lv.steps,
        lv.peak_limited ? ", held below the target by the -1 dBTP ceiling" : "");
  }
}

// Two podcast speakers, the engine at +0% and at -50%, brought together.
void report_speakers(const std::vector<std::string>& loud, const std::vector<std::string>& quiet) {
  std::vector<std::vector<fs::path>> speakers(2);
  const std::vector<std::string>* sources[2] = {&loud, &quiet};
  for (int s = 0; s < 2; ++s)
    for (std::size_t i = 0; i < sources[s]->size(); ++i) {
      speakers[s].push_back(scratch() / ("speaker_" + std::to_string(s) + "_" + std::to_string(i) + ".mp3"));
      std::ofstream(speakers[s].back(), std::ios::binary) << (*sources[s])[i];
    }
  for (LoudnessTarget target : {LoudnessTarget::Podcast, LoudnessTarget::Broadcast}) {
    const narrafon::SpeakerLevelling plan = narrafon::plan_speakers(speakers, target);
    double before[2], after[2];
    for (int s = 0; s < 2; ++s) {
      std::string bytes;
      for (const auto& c : *sources[s]) bytes += c;
      before[s] = narrafon::measure_mp3(bytes).integrated;
      narrafon::apply_gain_steps(bytes, plan.speakers[s].steps);
      after[s] = narrafon::measure_mp3(bytes).integrated;
    }
    std::printf(
        "loudness podcast speakers (engine +0%% and -50%%) to %s: spread %.2f dB before, %.2f dB after "
        "(goal <= 1.5); speakers at %.1f and %.1f LUFS, steps %d and %d%s\n",
        std::string(narrafon::loudness_target_name(target)).c_str(), std::fabs(before[0] - before[1]),
        std::fabs(after[0] - after[1]), after[0], after[1], plan.speakers[0].steps, plan.speakers[1].steps,
        plan.error.empty() ? "" : (" (" + plan.error + ")").c_str());
  }
}

BENCHMARK(BM_MeasureHour)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GainStepsHour)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LevelFileHour)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LevelPiecesHour)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The offline voices are what generation time is estimated from.
  setenv("NARRAFON_VOICE_SOURCE", "offline", 1);
  if (generated().chunks.empty()) {
    std::cout << "loudness: tts_engine failed; nothing measured\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Generated& g = generated();
  const double generation_s = g.audio > 0 ? g.wall / g.audio * kHour : 0;
  const double generation_cpu_s = g.audio > 0 ? g.cpu / g.audio * kHour : 0;
  std::printf(
      "loudness levelling of a 1 h voice-over: %.0f ms wall, %.0f ms CPU; offline generation of 1 h "
      "estimated at %.0f s wall, %.0f s CPU (engine on %zu chunks, %.1f s of audio); levelling = "
      "%.1f %% of generation by wall, %.1f %% by CPU (goal < 2 %%)\n",
      best_level_ms, best_level_cpu_ms, generation_s, generation_cpu_s, g.chunks.size(), g.audio,
      generation_s > 0 ? best_level_ms / 1000 / generation_s * 100 : 0,
      generation_cpu_s > 0 ? best_level_cpu_ms / 1000 / generation_cpu_s * 100 : 0);
  std::printf(
      "loudness levelling of a 1 h offline voice-over from the engine's records (%zu chunks): %.0f ms wall, "
      "%.0f ms CPU = %.2f %% of generation by wall, %.2f %% by CPU (goal < 2 %%)\n",
      piece_hour().pieces.size(), best_pieces_ms, best_pieces_cpu_ms,
      generation_s > 0 ? best_pieces_ms / 1000 / generation_s * 100 : 0,
      generation_cpu_s > 0 ? best_pieces_cpu_ms / 1000 / generation_cpu_s * 100 : 0);
  const EngineMeterCost meter = engine_meter_cost();
  std::printf(
      "loudness measuring in the engine: %.0f ms CPU per hour of audio (%.2f ms for a chunk of %.1f s) = %.2f %% "
      "of generation CPU (libebur128 for the same 100 ms energies, without the true peak: %.0f ms); with "
      "levelling: %.2f %% of generation CPU\n",
      meter.own_ms_per_hour, meter.own_ms_per_hour / kHour * (g.audio / g.chunks.size()), g.audio / g.chunks.size(),
      generation_cpu_s > 0 ? meter.own_ms_per_hour / 1000 / generation_cpu_s * 100 : 0,
      meter.libebur128_ms_per_hour,
      generation_cpu_s > 0 ? (meter.own_ms_per_hour + best_pieces_cpu_ms) / 1000 / generation_cpu_s * 100 : 0);
  report_targets("+0%", g);
  const Generated quiet = generate("-50%");
  if (!quiet.chunks.empty()) {
    report_targets("-50%", quiet);
    report_speakers(g.chunks, quiet.chunks);
  }
  fs::remove_all(scratch());
  return 0;
}
