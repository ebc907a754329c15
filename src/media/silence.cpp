/*
 * Makes silence by repeating one fixed MP3 frame and streams it to a file, either alone or between
 * segments copied in order. Both writers turn milliseconds into a frame count, build one block of
 * at most 64 frames and let write_gap send it as often as needed. Failures reach the caller as
 * CommandError, including those that show only when the output is closed.
 */
#include "media/silence.hpp"

#include <algorithm>
#include <cmath>

#include "base/app.hpp"
#include "base/file_bytes.hpp"
#include "media/loudness.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

// One MPEG-2 Layer III frame of silence at 24 kHz mono 48 kbit/s: 24 ms.
constexpr std::size_t kFrameBytes = 144;
// Silence is written from a block of at most this many frames (about 1.5 s),
// so a long gap never sits in memory whole.
constexpr std::size_t kBlockFrames = 64;

std::string silent_block(std::size_t frames) {
  std::string frame(kFrameBytes, '\0');
  // The header says MPEG-2 Layer III without CRC, 48 kbit/s, 24 kHz, no padding, mono. That gives
  // 72 · 48000 / 24000 = 144 bytes, which must equal kFrameBytes or a decoder loses the next
  // frame. The zeros after it code no audio.
  frame[0] = '\xFF';
  frame[1] = '\xF3';
  frame[2] = '\x64';
  frame[3] = '\xC0';
  std::string block;
  block.reserve(frames * kFrameBytes);
  for (std::size_t i = 0; i < frames; ++i) block += frame;
  return block;
}

// Empty on success, else the reason.
std::string write_gap(OutputFile& out, const std::string& block, std::size_t frames) {
  for (std::size_t left = frames; left > 0;) {
    // `block` must hold at least min(frames, kBlockFrames) frames, as both callers build it. A gap
    // of 150 frames goes out as 64, 64 and 22.
    const std::size_t n = std::min(left, kBlockFrames);
    if (auto why = out.write_all(std::string_view(block).substr(0, n * kFrameBytes));
        !why.empty())
      return why;
    left -= n;
  }
  return {};
}

}  // namespace

std::size_t silent_frame_count(std::uint32_t ms) {
  // 500 ms is 20.83 frames and becomes 21, or 504 ms; below 12 ms the count is 0 and no gap is
  // written.
  return static_cast<std::size_t>(std::round(static_cast<float>(ms) / 24.0f));
}

void join_with_gaps(const std::filesystem::path& output,
                    const std::vector<std::filesystem::path>& segments, std::uint32_t gap_ms,
                    const std::vector<int>& gain_steps) {
  const std::size_t frames = silent_frame_count(gap_ms);
  const std::string block = silent_block(std::min(frames, kBlockFrames));
  std::error_code ec;
  OutputFile out(output, ec);
  if (ec) throw CommandError("failed to create output file: " + os_error(ec));
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) {
      if (auto why = write_gap(out, block, frames); !why.empty())
        throw CommandError("failed to write gap: " + why);
    }
    // One segment in memory at a time.
    std::string bytes = read_file_bytes(segments[k], ec);
    if (ec)
      throw CommandError("failed to read segment " + path_text(segments[k]) +
                         ": " + os_error(ec));
    // `gain_steps` may be shorter than `segments`; those past its end are copied unchanged.
    if (k < gain_steps.size()) apply_gain_steps(bytes, gain_steps[k]);
    if (auto why = out.write_all(bytes); !why.empty())
      throw CommandError("failed to write output: " + why);
  }
  if (auto why = out.close(); !why.empty())
    throw CommandError("failed to write output: " + why);
}

void write_silence(const std::filesystem::path& output, std::uint32_t ms) {
  const std::size_t frames = silent_frame_count(ms);
  std::error_code ec;
  OutputFile out(output, ec);
  if (ec) throw CommandError("failed to create silence file: " + os_error(ec));
  if (auto why = write_gap(out, silent_block(std::min(frames, kBlockFrames)), frames); !why.empty())
    throw CommandError("failed to write silence: " + why);
  if (auto why = out.close(); !why.empty()) throw CommandError("failed to write silence: " + why);
}

}  // namespace narrafon
