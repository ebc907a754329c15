// Loudness: lossless global_gain steps checked by decoding before and after,
// levelling checked with ffmpeg's ebur128 filter as an independent meter,
// the -1 dBTP ceiling, and speakers levelled to one loudness.
// Fixtures are synthetic voices written as WAV and encoded with lame at
// test time, so each MP3 form under test comes from a real encoder.
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "media/loudness.hpp"
#include "support.hpp"
#include "voice_fixture.hpp"

using namespace narrafon;
using narrafon::test::slurp;
using narrafon::test::TempDir;
using narrafon::test::write_file;
using narrafon::test::voice;
using narrafon::test::encode;
using narrafon::test::kEngineForm;
using narrafon::test::ffmpeg_meter;
using narrafon::test::FfmpegMeter;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Fixtures ----------------------------------------------------------------

// ---- An independent decoder and meter -------------------------------------------

struct Decoded {
  std::vector<float> samples;         // interleaved
  std::vector<std::size_t> frame_sizes;  // as libmpg123 parsed them
  long rate = 0;
  int channels = 0;
};

Decoded decode(const std::string& mp3) {
  Decoded out;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
  mpg123_open_feed(mh);
  mpg123_feed(mh, reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size());
  for (;;) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int ret = mpg123_decode_frame(mh, &num, &audio, &bytes);
    if (ret == MPG123_NEW_FORMAT) {
      int enc = 0;
      mpg123_getformat(mh, &out.rate, &out.channels, &enc);
      continue;
    }
    if (ret != MPG123_OK) break;
    mpg123_frameinfo info{};
    mpg123_info(mh, &info);
    out.frame_sizes.push_back(static_cast<std::size_t>(info.framesize));
    const auto* f = reinterpret_cast<const float*>(audio);
    out.samples.insert(out.samples.end(), f, f + bytes / sizeof(float));
  }
  mpg123_delete(mh);
  return out;
}

double step_gain(int steps) { return std::pow(2.0, steps / 4.0); }

std::string concat(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) out += slurp(f);
  return out;
}

// ---- Targets ---------------------------------------------------------------

TEST(Loudness, TargetsByName) {
  const struct {
    const char* text;
    std::optional<LoudnessTarget> target;
    std::optional<double> lufs;
  } cases[] = {
      {"off", LoudnessTarget::Off, std::nullopt},
      {"podcast", LoudnessTarget::Podcast, -16.0},
      {"audiobook", LoudnessTarget::Audiobook, -19.0},
      {"broadcast", LoudnessTarget::Broadcast, -23.0},
      {"Podcast", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-16", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_loudness_target(c.text), c.target);
    if (!c.target) continue;
    EXPECT_EQ(loudness_target_name(*c.target), c.text);
    EXPECT_EQ(target_lufs(*c.target), c.lufs);
  }
}

// ---- Lossless, reversible gain ------------------------------------------------

// Every frame layout the side information can take: MPEG-1 (two granules)
// and MPEG-2/2.5 (one), mono and stereo (mid/side in joint stereo), with and
// without a CRC.
TEST(Loudness, GainStepsScaleTheDecodedSamplesExactly) {
  const struct {
    const char* name;
    int rate;
    int channels;
    std::string lame;
  } forms[] = {
      {"engine", 24000, 1, kEngineForm},
      {"engine_crc", 24000, 1, std::string(kEngineForm) + " -p"},
      {"mpeg2_joint", 22050, 2, "-m j -b 64 --cbr -t"},
      {"mpeg1_mono", 44100, 1, "-m m -b 64 --cbr -t"},
      {"mpeg1_joint", 44100, 2, "-m j -b 128 --cbr -t"},
      {"mpeg1_stereo_crc", 48000, 2, "-m s -b 160 --cbr -t -p"},
      {"mpeg25_mono", 8000, 1, "-m m -b 16 --cbr -t"},
      {"mpeg25_stereo_crc", 11025, 2, "-m s -b 32 --cbr -t -p"},
  };
  TempDir dir;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const std::string original =
        encode(dir.path, form.name, voice(3, form.rate, 0.2), form.rate, form.channels, form.lame);
    ASSERT_FALSE(original.empty());
    const Decoded before = decode(original);
    ASSERT_EQ(before.channels, form.channels);
    ASSERT_GT(before.frame_sizes.size(), 30u);
    float peak = 0;
    for (float s : before.samples) peak = std::max(peak, std::fabs(s));
    ASSERT_GT(peak, 0.05f);

    for (int steps : {3, -5}) {
      SCOPED_TRACE(steps);
      std::string changed = original;
      const GainReport report = apply_gain_steps(changed, steps);
      EXPECT_EQ(report.frames, before.frame_sizes.size());
      const std::size_t granules_per_frame = (form.rate >= 32000 ? 2u : 1u) * std::size_t(form.channels);
      EXPECT_EQ(report.granules, report.frames * granules_per_frame);
      EXPECT_EQ(report.clamped, 0u);

      const Decoded after = decode(changed);
      EXPECT_EQ(after.frame_sizes, before.frame_sizes);
      ASSERT_EQ(after.samples.size(), before.samples.size());
      const double gain = step_gain(steps);
      double worst = 0;
      for (std::size_t i = 0; i < before.samples.size(); ++i)
        worst = std::max(worst, std::fabs(after.samples[i] - before.samples[i] * gain));
      // Float rounding in the decoder is around 1e-6 of full scale; a gain
      // off by one step would be off by about 0.2 of the peak.
      EXPECT_LT(worst, 1e-4) << "largest difference from the scaled samples";

      // A decoder that checks CRCs accepts every frame.
      write_file(dir.path / "changed.mp3", changed);
      EXPECT_EQ(ffmpeg_meter(dir.path / "changed.mp3").errors, "");

      // The opposite step gives the original bytes back.
      apply_gain_steps(changed, -steps);
      EXPECT_TRUE(changed == original) << "not reversible";
    }
  }
}

TEST(Loudness, GainClampsAtTheFieldsLimits) {
  TempDir dir;
  const std::string original = encode(dir.path, "v", voice(2, 24000, 0.2), 24000, 1, kEngineForm);
  std::string up300 = original, up301 = original;
  const GainReport report = apply_gain_steps(up300, 300);
  apply_gain_steps(up301, 301);
  EXPECT_GT(report.granules, 0u);
  EXPECT_EQ(report.clamped, report.granules);
  // Saturated, not wrapped round: one more step changes nothing.
  EXPECT_TRUE(up300 == up301);
  EXPECT_EQ(decode(up300).frame_sizes, decode(original).frame_sizes);
}

// Tags and stray bytes around the frames are not audio: they stay byte for
// byte, even when they hold something that looks like a frame header.
TEST(Loudness, GainLeavesTagsAndJunkAlone) {
  TempDir dir;
  const std::string frames = encode(dir.path, "v", voice(2, 24000, 0.2), 24000, 1, kEngineForm);
  const std::string header = frames.substr(0, 4);
  // An ID3v2.4 tag whose body holds fake headers, and an ID3v1 tag behind.
  std::string body = "TXXX" + std::string("\0\0\0\x20\0\0", 6) + std::string(8, '\0');
  for (int i = 0; i < 4; ++i) body += header + std::string(4, '\x55');
  std::string id3 = std::string("ID3\x04\0\0\0\0\0", 9) + char(body.size()) + body;
  std::string junk = header + "\x01\x02\x03";  // a header with no frame behind it
  std::string id3v1 = "TAG" + header + std::string(121, ' ');

  std::string expected = frames;
  apply_gain_steps(expected, 2);

  std::string tagged = id3 + frames + junk + id3v1;
  const GainReport report = apply_gain_steps(tagged, 2);
  EXPECT_EQ(report.frames, decode(frames).frame_sizes.size());
  EXPECT_TRUE(tagged == id3 + expected + junk + id3v1);

  // lame's Info frame in front of the same audio (lame writes none into
  // the engine's small frames, so this is MPEG-1).
  const auto v44 = voice(2, 44100, 0.2);
  const std::string bare = encode(dir.path, "bare", v44, 44100, 1, "-m m -b 128 --cbr -t");
  const std::string with_info = encode(dir.path, "info", v44, 44100, 1, "-m m -b 128 --cbr");
  ASSERT_GT(with_info.size(), bare.size());
  const std::size_t info_size = with_info.size() - bare.size();
  ASSERT_NE(with_info.substr(0, info_size).find("Info"), std::string::npos);
  std::string bare_expected = bare;
  apply_gain_steps(bare_expected, 2);
  std::string info = with_info;
  apply_gain_steps(info, 2);
  EXPECT_TRUE(info.substr(0, info_size) == with_info.substr(0, info_size)) << "the Info frame changed";
  EXPECT_TRUE(info.substr(info_size) == bare_expected);
}

// ---- Measuring -----------------------------------------------------------------

// A tone at a quarter of the sample rate, sampled 45 degrees off its crests:
// every sample sits 3 dB under the peak the waveform reaches between them.
TEST(Loudness, TruePeakCountsPeaksBetweenSamples) {
  TempDir dir;
  std::vector<float> tone(24000 * 3);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.3 * std::sin(kPi / 2 * double(i) + kPi / 4));
  const fs::path file = dir.path / "tone.mp3";
  write_file(file, encode(dir.path, "tone", tone, 24000, 1, kEngineForm));
  const std::string mp3 = slurp(file);

  float sample_peak = 0;
  for (float v : decode(mp3).samples) sample_peak = std::max(sample_peak, std::fabs(v));
  const Loudness ours = measure_mp3(mp3);
  const FfmpegMeter independent = ffmpeg_meter(file);
  EXPECT_GT(ours.true_peak, 20 * std::log10(sample_peak) + 2);
  EXPECT_NEAR(ours.true_peak, independent.true_peak, 0.2);
  EXPECT_NEAR(ours.integrated, independent.integrated, 0.2);
  EXPECT_NEAR(ours.seconds, 3, 0.1);
}

// ---- Levelling ---------------------------------------------------------------

// Voices quieter and louder than every target come out within 1 LU of it by
// an independent meter.
TEST(Loudness, LevelsAVoiceOverToEachTarget) {
  TempDir dir;
  const struct {
    const char* name;
    double amplitude;
  } sources[] = {{"quiet", 0.03}, {"loud", 0.95}};
  for (const auto& source : sources) {
    const std::string mp3 = encode(dir.path, source.name, voice(8, 24000, source.amplitude), 24000, 1, kEngineForm);
    for (LoudnessTarget target : {LoudnessTarget::Podcast, LoudnessTarget::Audiobook, LoudnessTarget::Broadcast}) {
      SCOPED_TRACE(std::string(source.name) + " to " + std::string(loudness_target_name(target)));
      const fs::path file = dir.path / "levelled.mp3";
      write_file(file, mp3);
      const Levelling lv = level_mp3_file(file, target);
      ASSERT_EQ(lv.error, "");
      EXPECT_NE(lv.steps, 0);
      EXPECT_FALSE(lv.peak_limited);
      const std::string out = slurp(file);
      EXPECT_EQ(out.size(), mp3.size());

      const FfmpegMeter independent = ffmpeg_meter(file);
      EXPECT_NEAR(independent.integrated, *target_lufs(target), 1.0);
      EXPECT_LE(independent.true_peak, kTruePeakCeilingDb + 0.1);
      EXPECT_NEAR(independent.true_peak, lv.true_peak_after, 0.2);
      // The figures worked out without measuring again are the measured ones.
      const Loudness again = measure_mp3(out);
      EXPECT_NEAR(again.integrated, lv.integrated_after, 0.05);
      EXPECT_NEAR(again.true_peak, lv.true_peak_after, 0.05);
    }
  }
}

TEST(Loudness, OffAndSilenceLeaveTheBytesAlone) {
  TempDir dir;
  const std::string speech = encode(dir.path, "v", voice(3, 24000, 0.03), 24000, 1, kEngineForm);
  const std::string silence = encode(dir.path, "s", std::vector<float>(24000 * 3, 0.0f), 24000, 1, kEngineForm);
  const struct {
    const char* name;
    const std::string& mp3;
    LoudnessTarget target;
  } cases[] = {{"off", speech, LoudnessTarget::Off}, {"silence", silence, LoudnessTarget::Podcast}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.mp3;
    const Levelling lv = level_mp3(bytes, c.target);
    EXPECT_EQ(lv.error, "");
    EXPECT_EQ(lv.steps, 0);
    EXPECT_TRUE(bytes == c.mp3);
  }
}

// A quiet voice with loud clicks: the target asks for far more lift than
// the peaks allow, so the lift stops at the last step under -1 dBTP.
TEST(Loudness, NeverLiftsATruePeakAboveTheCeiling) {
  TempDir dir;
  const std::string mp3 =
      encode(dir.path, "clicks", voice(8, 24000, 0.02, 140, 1.0, 0.3), 24000, 1, kEngineForm);
  const Loudness source = measure_mp3(mp3);
  ASSERT_LT(source.integrated, -35);
  ASSERT_GT(source.true_peak, -12);

  const fs::path file = dir.path / "levelled.mp3";
  write_file(file, mp3);
  const Levelling lv = level_mp3_file(file, LoudnessTarget::Podcast);
  ASSERT_EQ(lv.error, "");
  EXPECT_TRUE(lv.peak_limited);
  EXPECT_GT(lv.steps, 0);
  const Loudness after = measure_mp3(slurp(file));
  EXPECT_LE(after.true_peak, kTruePeakCeilingDb);
  EXPECT_GT(after.true_peak + kGainStepDb, kTruePeakCeilingDb) << "one more step was allowed";
  EXPECT_LT(after.integrated, -16 - 1);
  EXPECT_LE(ffmpeg_meter(file).true_peak, kTruePeakCeilingDb + 0.1);

  // Peaks already past the ceiling: no lift at all; a cut still happens.
  EXPECT_EQ(choose_gain_steps(-30, -0.5, -16), 0);
  EXPECT_EQ(choose_gain_steps(-10, 0.5, -16), std::lround(-6 / kGainStepDb));
}

// ---- Speakers ----------------------------------------------------------------

// Speakers recorded at very different levels end within one step of each
// other. A speaker whose clicks leave little room holds everyone back rather
// than falling behind.
TEST(Loudness, LevelsSpeakersToOneLoudness) {
  const struct {
    const char* name;
    bool peaky_speaker;
    LoudnessTarget target;
  } cases[] = {{"plain", false, LoudnessTarget::Podcast},
               {"one speaker with little peak room", true, LoudnessTarget::Podcast},
               {"no target: matched at their own loudness", false, LoudnessTarget::Off}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const struct {
      double amplitude, f0, click;
    } voices[] = {{0.02, 110, 0}, {0.5, 210, 0}, {0.08, 160, c.peaky_speaker ? 0.5 : 0}};
    std::vector<std::vector<fs::path>> speakers;
    std::vector<std::size_t> sizes;
    for (std::size_t s = 0; s < 3; ++s) {
      speakers.emplace_back();
      for (int seg = 0; seg < 2; ++seg) {
        const std::string name = "seg_" + std::to_string(s) + "_" + std::to_string(seg);
        const auto& v = voices[s];
        encode(dir.path, name, voice(3 + seg, 24000, v.amplitude, v.f0, v.click > 0 ? 1.0 : 0, v.click), 24000,
               1, kEngineForm);
        speakers.back().push_back(dir.path / (name + ".mp3"));
        sizes.push_back(fs::file_size(speakers.back().back()));
      }
    }
    double lowest = 0, highest = -100;
    for (const auto& files : speakers) {
      const double l = measure_mp3_files(files).integrated;
      lowest = std::min(lowest, l);
      highest = std::max(highest, l);
    }
    ASSERT_GT(highest - lowest, 15) << "the fixture's speakers should start far apart";
    std::vector<fs::path> everything;
    for (const auto& files : speakers) everything.insert(everything.end(), files.begin(), files.end());
    const double programme = measure_mp3_files(everything).integrated;

    const SpeakerLevelling result = level_speakers(speakers, c.target);
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.speakers.size(), 3u);
    if (c.target == LoudnessTarget::Off) {
      // The programme keeps its loudness (the gates leave the quiet
      // speakers out of it, so it is the loud one's).
      EXPECT_NEAR(result.common_lufs, programme, 0.1);
    } else if (c.peaky_speaker) {
      EXPECT_LT(result.common_lufs, -16 - kGainStepDb);
    } else {
      EXPECT_DOUBLE_EQ(result.common_lufs, -16);
    }

    lowest = 0, highest = -100;
    std::size_t k = 0;
    for (std::size_t s = 0; s < speakers.size(); ++s) {
      for (const auto& f : speakers[s]) EXPECT_EQ(fs::file_size(f), sizes[k++]);
      const fs::path joined = dir.path / ("speaker_" + std::to_string(s) + ".mp3");
      write_file(joined, concat(speakers[s]));
      const FfmpegMeter independent = ffmpeg_meter(joined);
      EXPECT_LE(independent.true_peak, kTruePeakCeilingDb + 0.1) << "speaker " << s;
      lowest = std::min(lowest, independent.integrated);
      highest = std::max(highest, independent.integrated);
      EXPECT_NEAR(independent.integrated, result.common_lufs, 1.0) << "speaker " << s;
    }
    EXPECT_LE(highest - lowest, 1.5);
  }
}

TEST(Loudness, SpeakersAreLeftAloneWhenAFileCannotBeRead) {
  TempDir dir;
  encode(dir.path, "a", voice(3, 24000, 0.02), 24000, 1, kEngineForm);
  const std::string before = slurp(dir.path / "a.mp3");
  const SpeakerLevelling result =
      level_speakers({{dir.path / "a.mp3"}, {dir.path / "missing.mp3"}}, LoudnessTarget::Podcast);
  EXPECT_NE(result.error.find("missing.mp3"), std::string::npos) << result.error;
  EXPECT_TRUE(slurp(dir.path / "a.mp3") == before);
}

}  // namespace
