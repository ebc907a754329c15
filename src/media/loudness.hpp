#pragma once
// Loudness of MP3 voice-overs: measured over the decoded audio, changed
// without touching the coded audio. Every Layer III granule carries an 8-bit
// `global_gain`; one step of it scales the decoded samples by exactly
// 2^(1/4), so rewriting that field moves a whole file in 1.505 dB steps,
// keeps every frame's size and position, and is undone by the opposite step.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narrafon {

enum class LoudnessTarget { Off, Podcast, Audiobook, Broadcast };

// "off", "podcast", "audiobook", "broadcast"; anything else is no target.
std::optional<LoudnessTarget> parse_loudness_target(std::string_view text);
std::string_view loudness_target_name(LoudnessTarget target);
// The integrated loudness aimed at, in LUFS: -16, -19, -23; nullopt for Off.
std::optional<double> target_lufs(LoudnessTarget target);

// One global_gain step in dB: 20·log10(2^(1/4)).
inline constexpr double kGainStepDb = 1.5051499783199060;
// Levelling never lifts a true peak above this (dBTP).
inline constexpr double kTruePeakCeilingDb = -1.0;

struct Loudness {
  // Integrated loudness (EBU R128) in LUFS; -infinity when no 400 ms block
  // passes the gates (silence, or less than 400 ms of audio).
  double integrated = 0;
  // Highest true peak over all channels, in dBTP; -infinity for silence.
  double true_peak = 0;
  double seconds = 0;  // decoded playing time
  // Empty on success; otherwise why the audio could not be measured.
  std::string error;
};

// Measures MP3 bytes (frames, optionally after an ID3v2 tag).
Loudness measure_mp3(std::string_view mp3);
// Measures several MP3 files as one programme, in list order (a speaker's
// segments, a voice-over's chunks).
Loudness measure_mp3_files(const std::vector<std::filesystem::path>& files);

// A programme as the gates see it: the K-weighted mean square (channels
// summed with their weights) of every 100 ms, in order, a last part filled
// with silence; and its highest true peak. Pieces measured apart (a
// chunk's record, a decoded file, a silence) join into one of these.
struct SubBlocks {
  std::vector<double> mean_squares;
  double peak = 0;  // linear; 1.0 is full scale
  double seconds = 0;
};

// Decodes MP3 bytes and measures them into sub-blocks. Returns why it
// could not, or an empty text.
std::string decode_sub_blocks(std::string_view mp3, SubBlocks& out);

// Integrated loudness and true peak of programmes gated together: 400 ms
// blocks of four sub-blocks overlapping by 75 %, never across two
// programmes, the absolute gate at -70 LUFS and the relative one 10 LU
// under the loudness of the blocks it passes.
Loudness gated_loudness(const std::vector<const SubBlocks*>& programmes);

struct GainReport {
  std::size_t frames = 0;    // Layer III frames found and changed
  std::size_t granules = 0;  // granule-channel gain fields rewritten
  std::size_t clamped = 0;   // of those, how many hit 0 or 255 short of the step
};

// Adds `steps` to every granule's global_gain in place (negative steps make
// it quieter), clamping at 0..255. Frame sizes and count, the coded audio
// and everything that is not a Layer III frame (tags, Xing/Info frames,
// junk) stay byte for byte; frames with a CRC get theirs recomputed when it
// was valid before. Without clamping, +n then -n restores the input.
GainReport apply_gain_steps(std::string& mp3, int steps);

// The step count that brings `integrated` nearest `target`, lowered while
// it would lift `true_peak` above the ceiling. A peak already above the
// ceiling gets no lift, but a cut the target asks for is still made.
int choose_gain_steps(double integrated, double true_peak, double target);

struct Levelling;
// The levelling that brings a measured programme to `target` LUFS: its
// steps, and the loudness and peak they give (nothing applied).
Levelling plan_levelling(const Loudness& before, double target);

// Replaces `path` with `bytes` through a temporary file beside it and a
// rename, so a reader or a crash never sees half a file. Returns why it
// failed, or an empty text.
std::string replace_file_whole(const std::filesystem::path& path, const std::string& bytes);

struct Levelling {
  int steps = 0;  // applied; loudness moved by steps · kGainStepDb
  Loudness before;
  // Worked out from the measurement and the steps (the change is exact),
  // not measured again.
  double integrated_after = 0;
  double true_peak_after = 0;
  // The ceiling held the steps below what the target asked for.
  bool peak_limited = false;
  GainReport gain;
  std::string error;  // empty on success
};

// Adds `steps` to every granule of the file at `path` (see
// apply_gain_steps), rewriting it whole through a temporary file. Returns
// why it failed, or an empty text.
std::string apply_gain_steps_file(const std::filesystem::path& path, int steps);

// Brings MP3 bytes to `target` in place. Off, silence and an error leave the
// bytes untouched.
Levelling level_mp3(std::string& mp3, LoudnessTarget target);
// The same for a file, rewritten through a temporary file and a rename, so
// the file is always whole. The file is only rewritten when steps != 0.
Levelling level_mp3_file(const std::filesystem::path& file, LoudnessTarget target);

struct SpeakerLevelling {
  // The loudness every speaker was brought near (within half a step, so no
  // two speakers differ by more than one step).
  double common_lufs = 0;
  std::vector<Levelling> speakers;  // one per speaker, in the given order
  std::string error;                // empty on success
};

// Works out what level_speakers would do (the measurements, the common
// level, each speaker's steps) without writing anything, so the steps can
// be applied to copies or while joining and the files stay as they are.
SpeakerLevelling plan_speakers(
    const std::vector<std::vector<std::filesystem::path>>& speakers,
    LoudnessTarget target);

// Levels each speaker's segment files (measured together, all changed by the
// same step) to one common loudness before they are joined. The common level
// is the target, or for Off the loudness of all speakers together; it is
// lowered to what the speaker with the least peak room can reach, so the
// ceiling never spreads the speakers apart. Speakers with no measurable
// audio are left alone. Nothing is written unless every file was measured.
SpeakerLevelling level_speakers(
    const std::vector<std::vector<std::filesystem::path>>& speakers,
    LoudnessTarget target);

}  // namespace narrafon
