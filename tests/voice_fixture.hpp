#pragma once
// Synthetic voices for loudness tests, written as WAV and encoded with lame
// at test time, so each MP3 form under test comes from a real encoder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace narrafon::test {

// A vowel-like voice: a 140 Hz harmonic series (phases scattered so the peak
// is not a pulse train) under a syllable envelope, with short pauses.
// `peak_every` > 0 adds a 5 ms click of amplitude `click` that often, which
// gives a quiet voice high peaks.
inline std::vector<float> voice(double seconds, int rate, double amplitude, double f0 = 140,
                                double peak_every = 0, double click = 0) {
  constexpr double kPi = 3.14159265358979323846;
  std::mt19937 rng(1234);  // fixed seed: the same fixture every run
  std::vector<double> phase;
  for (int k = 1; k * f0 < 3000; ++k) phase.push_back((rng() % 6283) / 1000.0);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double s = 0;
    for (std::size_t k = 0; k < phase.size(); ++k)
      s += std::sin(2 * kPi * f0 * double(k + 1) * t + phase[k]) / double(k + 1);
    const double syllable = std::pow(std::sin(kPi * 4 * t), 2);
    const bool pause = std::fmod(t, 2.0) > 1.7;
    double v = pause ? 0 : amplitude * 0.5 * s * syllable;
    if (peak_every > 0 && std::fmod(t, peak_every) < 0.005)
      v = click * std::sin(2 * kPi * 1000 * t);
    out[i] = static_cast<float>(v);
  }
  return out;
}

inline void write_wav(const std::filesystem::path& path, const std::vector<float>& mono, int rate, int channels) {
  std::string data;
  for (float s : mono) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
    for (int c = 0; c < channels; ++c) {
      // Stereo: the right channel at half level, so the channels differ.
      const auto w = c == 0 ? v : static_cast<std::int16_t>(v / 2);
      data.push_back(static_cast<char>(w & 0xFF));
      data.push_back(static_cast<char>((w >> 8) & 0xFF));
    }
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::uint16_t block = static_cast<std::uint16_t>(2 * channels);
  std::string wav = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) +
                    u16(1) + u16(static_cast<std::uint16_t>(channels)) + u32(static_cast<std::uint32_t>(rate)) +
                    u32(static_cast<std::uint32_t>(rate) * block) + u16(block) + u16(16) + "data" +
                    u32(static_cast<std::uint32_t>(data.size())) + data;
  write_file(path, wav);
}

// The engine's form: MPEG-2 Layer III, 24 kHz, mono, 48 kbit/s CBR, no tag.
inline const char* const kEngineForm = "-m m -b 48 --cbr -t";

// Encodes `samples` with lame and returns the MP3 bytes.
inline std::string encode(const std::filesystem::path& dir, const std::string& name, const std::vector<float>& samples,
                   int rate, int channels, const std::string& lame_args) {
  const std::filesystem::path wav = dir / (name + ".wav"), mp3 = dir / (name + ".mp3");
  write_wav(wav, samples, rate, channels);
  const std::string cmd = "lame --quiet " + lame_args + " '" + wav.string() + "' '" + mp3.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return slurp(mp3);
}

struct FfmpegMeter {
  double integrated = NAN;
  double true_peak = NAN;
  std::string errors;  // what ffmpeg's decoder complained about
};

// ffmpeg's ebur128 filter over a file, with the decoder checking frame CRCs.
inline FfmpegMeter ffmpeg_meter(const std::filesystem::path& mp3) {
  const std::string cmd = "ffmpeg -hide_banner -nostats -err_detect crccheck -i '" + mp3.string() +
                          "' -af ebur128=peak=true -f null - 2>&1";
  std::string text;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  FfmpegMeter m;
  std::smatch match;
  // The summary comes last; the per-block lines carry the same words.
  const std::size_t summary = text.rfind("Summary:");
  const std::string tail = summary == std::string::npos ? "" : text.substr(summary);
  if (std::regex_search(tail, match, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")))
    m.integrated = std::stod(match[1]);
  if (std::regex_search(tail, match, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
    m.true_peak = std::stod(match[1]);
  for (const char* word : {"CRC mismatch", "Error while decoding"})
    if (text.find(word) != std::string::npos) m.errors += word + std::string("; ");
  return m;
}

}  // namespace narrafon::test
