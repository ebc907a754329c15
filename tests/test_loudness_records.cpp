// Loudness records from the real offline engine: a join measured from them
// agrees with decoding it, a record that does not name the bytes beside it
// is decoded instead, a stopped engine never leaves a record without its
// audio, and a levelled offline voice-over reads right on ffmpeg's meter.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <regex>

#include <gtest/gtest.h>

#include "base/workdir.hpp"
#include "cli_process.hpp"
#include "json.hpp"
#include "media/loudness.hpp"
#include "media/loudness_record.hpp"
#include "media/silence.hpp"
#include "support.hpp"
#include "voice_fixture.hpp"

using namespace narrafon;
using narrafon::test::IsolatedRoots;
using narrafon::test::slurp;
using narrafon::test::TempDir;
using narrafon::test::write_file;
namespace fs = std::filesystem;
namespace cli = narrafon::test::cli;

namespace {

// The offline voices speak here; no test reaches the online service.
[[maybe_unused]] const int kOfflineOnly = setenv("NARRAFON_VOICE_SOURCE", "offline", 1);

const char* const kTexts[] = {
    "The old lighthouse stood at the edge of the cliff, its white paint peeling after decades of salt "
    "and wind. Every evening the keeper climbed the spiral stairs and lit the great lamp.",
    "Morning markets open early in the river towns. Farmers arrive before sunrise with carts of "
    "apples, cabbages and fresh bread!",
    "Good soup starts with a patient hand. Soften the onions slowly in butter until they turn golden, "
    "then add the carrots, celery and a pinch of salt.",
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

fs::path engine() { return test::build_dir() / "tts_engine"; }

std::vector<std::string> speak_args(const fs::path& mp3, const std::string& text_argument,
                                    const std::string& volume) {
  return {"synthesize", "--voice=en-US-AriaNeural", text_argument, "--out=" + mp3.string(), "--rate=+0%",
          "--pitch=+0Hz", "--volume=" + volume, "--loudness=" + loudness_record_path(mp3).string()};
}

// One chunk spoken by the engine with its record beside it.
fs::path speak(const fs::path& dir, const std::string& name, const std::string& text,
               const std::string& volume = "+0%") {
  const fs::path mp3 = dir / (name + ".mp3");
  const cli::Result r = cli::run(engine(), speak_args(mp3, "--text=" + text, volume), "", dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(loudness_record_path(mp3))) << name;
  return mp3;
}

fs::path silence(const fs::path& dir, const std::string& name, std::uint32_t ms) {
  const fs::path mp3 = dir / (name + ".mp3");
  write_silence(mp3, ms);
  return mp3;
}

std::string join(const std::vector<ProgrammePiece>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += slurp(p.mp3);
  return out;
}

struct Measured {
  Loudness loudness;
  SubBlocks blocks;
  PieceCounts counts;
};

Measured from_pieces(const std::vector<ProgrammePiece>& pieces) {
  Measured m;
  const std::string joined = join(pieces);
  EXPECT_EQ(programme_sub_blocks(joined, pieces, m.blocks, &m.counts), "");
  m.loudness = gated_loudness({&m.blocks});
  return m;
}

}  // namespace

// Chunks at two volumes with pauses between: what the records say of the
// join is what decoding the join says.
TEST(LoudnessRecords, AJoinMeasuredFromRecordsMatchesItsDecoding) {
  IsolatedRoots roots;
  TempDir dir;
  const std::vector<ProgrammePiece> pieces = {
      {speak(dir.path, "chunk_0", kTexts[0]), false},  {silence(dir.path, "pause_0", 700), true},
      {speak(dir.path, "chunk_1", kTexts[1], "-60%"), false},
      // Long enough that the engine measures it in more than one go.
      {speak(dir.path, "chunk_2", std::string(kTexts[2]) + " " + kTexts[0] + " " + kTexts[1]), false},
      {silence(dir.path, "pause_1", 1500), true},
  };
  const Measured m = from_pieces(pieces);
  EXPECT_EQ(m.counts.recorded, 3u);
  EXPECT_EQ(m.counts.silent, 2u);
  EXPECT_EQ(m.counts.decoded, 0u);

  const std::string joined = join(pieces);
  const Loudness decoded = measure_mp3(joined);
  ASSERT_EQ(decoded.error, "");
  ASSERT_TRUE(std::isfinite(decoded.integrated));
  EXPECT_NEAR(m.loudness.integrated, decoded.integrated, 0.3);
  // Measured before the encoder: the codec's overshoot is what the ceiling
  // leaves room for.
  EXPECT_NEAR(m.loudness.true_peak, decoded.true_peak, 0.5);
  // Every piece takes the time its frames play: nothing drifts.
  EXPECT_NEAR(m.blocks.seconds, decoded.seconds, 1e-6);
  EXPECT_EQ(m.blocks.mean_squares.size(), static_cast<std::size_t>(std::llround(decoded.seconds * 10)));

  // Decoding every piece instead lands in the same place.
  std::vector<ProgrammePiece> no_records = pieces;
  for (auto& p : no_records) fs::remove(loudness_record_path(p.mp3));
  const Measured decoded_pieces = from_pieces(no_records);
  EXPECT_EQ(decoded_pieces.counts.recorded, 0u);
  EXPECT_NEAR(decoded_pieces.loudness.integrated, decoded.integrated, 0.1);
}

// A podcast line spoken in parts around a pause gets one record, made from
// its parts' and the pause, and it measures as the line decodes.
TEST(LoudnessRecords, ALineSpokenInPartsGetsOneRecordFromItsParts) {
  IsolatedRoots roots;
  TempDir dir;
  const std::vector<ProgrammePiece> parts = {
      {speak(dir.path, "seg_0000-part0", kTexts[1]), false},
      {silence(dir.path, "seg_0000-pause1", 1000), true},
      {speak(dir.path, "seg_0000-part1", kTexts[2], "-30%"), false},
  };
  const fs::path line = dir.path / "seg_0000.mp3";
  write_file(line, join(parts));
  ASSERT_EQ(write_joined_record(line, parts), "");
  ASSERT_TRUE(fs::exists(loudness_record_path(line)));

  const Measured m = from_pieces({{line, false}});
  EXPECT_EQ(m.counts.recorded, 1u);
  EXPECT_EQ(m.counts.decoded, 0u);
  const Loudness decoded = measure_mp3(slurp(line));
  EXPECT_NEAR(m.loudness.integrated, decoded.integrated, 0.3);
  EXPECT_EQ(m.blocks.mean_squares.size(), static_cast<std::size_t>(std::llround(decoded.seconds * 10)));
}

// A record is used only while it names the bytes beside it; otherwise that
// chunk is decoded. Every case's record claims 20 dB more than the chunk
// holds, so a record used by mistake shows.
TEST(LoudnessRecords, ARecordThatDoesNotNameItsChunkIsDecodedInstead) {
  IsolatedRoots roots;
  TempDir spoken;
  const fs::path first = speak(spoken.path, "chunk_0", kTexts[0]);
  const fs::path second = speak(spoken.path, "chunk_1", kTexts[2]);

  using RecordChange = std::function<void(json&)>;
  using FileChange = std::function<void(const fs::path&)>;
  const struct {
    const char* name;
    bool used;
    RecordChange record_change;
    FileChange file_change;
  } cases[] = {
      {"matching", true, nullptr, nullptr},
      {"missing", false, nullptr, [](const fs::path& mp3) { fs::remove(loudness_record_path(mp3)); }},
      {"the chunk changed, same size", false, nullptr,
       [](const fs::path& mp3) {
         std::string bytes = slurp(mp3);
         bytes[bytes.size() - 20] = static_cast<char>(bytes[bytes.size() - 20] ^ 0x55);
         write_file(mp3, bytes);
       }},
      {"the chunk lost a frame", false, nullptr,
       [](const fs::path& mp3) {
         const std::string bytes = slurp(mp3);
         write_file(mp3, bytes.substr(0, bytes.size() - 144));
       }},
      {"another format version", false, [](json& r) { r["version"] = 2; }, nullptr},
      {"a negative energy", false, [](json& r) { r["meanSquares"][0] = -1; }, nullptr},
      {"not a record", false, nullptr,
       [](const fs::path& mp3) { write_file(loudness_record_path(mp3), "{\"version\":"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const fs::path& f : {first, second}) {
      fs::copy_file(f, dir.path / f.filename());
      fs::copy_file(loudness_record_path(f), loudness_record_path(dir.path / f.filename()));
    }
    const fs::path mp3 = dir.path / first.filename();
    json record = json::parse(slurp(loudness_record_path(mp3)));
    for (auto& z : record["meanSquares"]) z = z.get<double>() * 100;
    if (c.record_change) c.record_change(record);
    write_file(loudness_record_path(mp3), record.dump());
    if (c.file_change) c.file_change(mp3);

    const std::vector<ProgrammePiece> pieces = {{mp3, false}, {dir.path / second.filename(), false}};
    const Measured m = from_pieces(pieces);
    const double decoded = measure_mp3(join(pieces)).integrated;
    EXPECT_EQ(m.counts.recorded, c.used ? 2u : 1u);
    EXPECT_EQ(m.counts.decoded, c.used ? 0u : 1u);
    if (c.used)
      EXPECT_GT(m.loudness.integrated, decoded + 10);
    else
      EXPECT_NEAR(m.loudness.integrated, decoded, 0.3);
  }
}

// Stopped while it speaks, whichever way, the engine leaves no record: not
// its new one, nor one an earlier run left at that name. A record it cannot
// write costs only the record.
TEST(LoudnessRecords, AStoppedEngineLeavesNoRecordWithoutItsAudio) {
  IsolatedRoots roots;
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += std::string(kTexts[i % 3]) + " ";
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const fs::path mp3 = dir.path / "chunk_0000.mp3";
    write_file(dir.path / "text.txt", long_text);
    write_file(loudness_record_path(mp3), "{\"left\":\"by an earlier run\"}");
    cli::Process p(engine(), speak_args(mp3, "--text-file=" + (dir.path / "text.txt").string(), "+0%"), dir.path);
    // Stopped once it is writing the audio, long before it could finish
    // (the text is minutes of speech).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto writing = [&] {
      for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().filename().string().rfind(".chunk_0000.mp3.part-", 0) == 0) return true;
      return false;
    };
    while (!writing() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(writing());
    p.signal(sig);
    const cli::Result r = p.finish();
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(fs::exists(mp3));
    EXPECT_FALSE(fs::exists(loudness_record_path(mp3)));
    sweep_stale_working_files(dir.path);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"text.txt"});
  }

  TempDir dir;
  const fs::path mp3 = dir.path / "chunk.mp3";
  std::vector<std::string> args = speak_args(mp3, std::string("--text=") + kTexts[1], "+0%");
  args.back() = "--loudness=" + (dir.path / "missing" / "chunk.loudness.json").string();
  const cli::Result r = cli::run(engine(), args, "", dir.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(mp3), 1000u);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"chunk.mp3"});
}

// The whole way: narrafon-cli speaks a voice-over with a pause offline,
// levels it from the records, and ffmpeg reads the target back.
TEST(LoudnessRecords, ALevelledOfflineVoiceOverMeetsItsTargetOnFfmpegsMeter) {
  IsolatedRoots roots;
  TempDir work;
  std::string script;
  for (int i = 0; i < 3; ++i) script += std::string(kTexts[i]) + (i == 0 ? " [pause 1.5s] " : "\n\n");
  write_file(work.path / "story.txt", script);
  // The engine's voice at +0 % leaves the ceiling room for these targets;
  // at -50 % it is far below all of them.
  const struct {
    const char* target;
    const char* volume;
    double lufs;
  } cases[] = {{"broadcast", "+0%", -23}, {"audiobook", "-50%", -19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const cli::Result r =
        cli::run(test::build_dir() / "narrafon-cli",
                 {"voiceover", "story.txt", "--loudness", c.target, "--volume", c.volume, "--no-tags",
                  "--keep-chunks", "--force", "-o", "story.mp3"},
                 "", work.path);
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch folder;
    ASSERT_TRUE(std::regex_search(r.err, folder, std::regex("chunks kept in (\\S+?);"))) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(folder[1].str()) / "chunk_0000.loudness.json")) << r.err;
    const test::FfmpegMeter meter = test::ffmpeg_meter(work.path / "story.mp3");
    EXPECT_NEAR(meter.integrated, c.lufs, 1.0);
    EXPECT_LE(meter.true_peak, kTruePeakCeilingDb + 0.5);
  }
}
