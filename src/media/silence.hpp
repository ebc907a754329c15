#pragma once
// Silence in the engine's own MP3 form (MPEG-2 Layer III, 24 kHz, mono,
// 48 kbit/s): whole frames of 24 ms, so a gap joins speech byte for byte
// with nothing decoded or re-encoded.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace narrafon {

inline constexpr double kFrameMs = 24.0;

// Frames for a gap of `ms` milliseconds, to the nearest frame.
std::size_t silent_frame_count(std::uint32_t ms);

// Writes the segments in order into `output` with `gap_ms` of silence
// between two of them. A segment with an entry in `gain_steps` is written
// that many global_gain steps louder (negative: quieter); its file stays as
// it is. Throws CommandError naming what failed.
void join_with_gaps(const std::filesystem::path& output,
                    const std::vector<std::filesystem::path>& segments, std::uint32_t gap_ms,
                    const std::vector<int>& gain_steps = {});

// A file of nothing but `ms` milliseconds of silence (to the nearest
// frame), to stand between pieces joined byte for byte. Throws CommandError.
void write_silence(const std::filesystem::path& output, std::uint32_t ms);

}  // namespace narrafon
