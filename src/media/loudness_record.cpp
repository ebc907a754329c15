/*
 * Turns a joined MP3 into one run of 100 ms loudness sub-blocks, taking each piece's share from
 * the cheapest source: its JSON record when that names exactly its bytes, zeros for a pause, a
 * decode for the rest. programme_sub_blocks does this work, and the functions after it hand it
 * bytes and pieces, then return the result, level the joined file by it or store it as a new
 * record. A running play time, read from the frame headers, decides which sub-blocks belong to
 * which piece, so the pieces must come in the order they were joined.
 */
#include "media/loudness_record.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/file_bytes.hpp"
#include "json.hpp"
#include "media/subtitles.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

// The engine's record format this core reads; any other is decoded instead.
constexpr int kRecordVersion = 1;

std::string identity_text(std::string_view bytes) {
  char text[17];
  // Sixteen zero-padded hex digits and the closing NUL fill the 17 bytes exactly. Records are
  // written and checked through this one text, so changing its form makes existing records stop
  // matching.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mp3_identity(bytes)));
  return text;
}

// The record's sub-blocks and peak when it names exactly `bytes`.
std::optional<SubBlocks> read_record(const fs::path& mp3, std::string_view bytes) {
  std::error_code ec;
  // A record is a few kilobytes per minute; anything far larger is not one.
  const std::string text = read_file_bytes(loudness_record_path(mp3), ec, std::size_t(64) << 20);
  // A record that is absent or cannot be read is no error: the piece is decoded instead.
  if (ec) return std::nullopt;
  try {
    const json r = json::parse(text);
    if (r.at("version").get<int>() != kRecordVersion) return std::nullopt;
    // The length is compared first, so the identity is only worked out for bytes that could match.
    if (r.at("mp3Bytes").get<std::uint64_t>() != bytes.size()) return std::nullopt;
    if (r.at("mp3Identity").get<std::string>() != identity_text(bytes)) return std::nullopt;
    SubBlocks out;
    out.peak = r.at("truePeak").get<double>();
    if (!std::isfinite(out.peak) || out.peak < 0) return std::nullopt;
    const json& z = r.at("meanSquares");
    out.mean_squares.reserve(z.size());
    for (const json& v : z) {
      const double e = v.get<double>();
      // One unusable value drops the whole record, since a gap in the list would shift every later
      // sub-block.
      if (!std::isfinite(e) || e < 0) return std::nullopt;
      out.mean_squares.push_back(e);
    }
    // `seconds` stays 0 here; the caller takes playing time from the frames.
    return out;
  } catch (const json::exception&) {
    // Broken JSON, a missing member and a value of the wrong type all end here.
    return std::nullopt;
  }
}

// Adds one stretch of the programme: `blocks` laid on the sub-blocks from
// `first` to `end` (silence after them, or cut).
void lay(SubBlocks& out, const std::vector<double>& blocks, std::size_t end) {
  const std::size_t first = out.mean_squares.size();
  // With 10 sub-blocks laid and `end` 13, five blocks are cut to three, and two are followed by
  // one zero. A piece too short to reach the next sub-block adds nothing.
  const std::size_t count = end > first ? end - first : 0;
  out.mean_squares.insert(out.mean_squares.end(), blocks.begin(),
                          blocks.begin() + static_cast<std::ptrdiff_t>(std::min(count, blocks.size())));
  out.mean_squares.resize(first + count, 0.0);
}

}  // namespace

fs::path loudness_record_path(const fs::path& mp3) {
  return mp3.parent_path() / (mp3.stem().string() + ".loudness.json");
}

std::string programme_sub_blocks(std::string_view joined, const std::vector<ProgrammePiece>& pieces,
                                 SubBlocks& out, PieceCounts* counts) {
  PieceCounts local;
  // The counts are added to whatever the caller's struct already holds.
  PieceCounts& n = counts ? *counts : local;
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  for (const ProgrammePiece& p : pieces) {
    std::error_code ec;
    const auto size = fs::file_size(p.mp3, ec);
    // Stopping early leaves `sizes` shorter than `pieces`, which the check below takes as a
    // mismatch.
    if (ec) break;
    sizes.push_back(static_cast<std::size_t>(size));
    total += static_cast<std::size_t>(size);
  }
  if (sizes.size() != pieces.size() || total != joined.size()) {
    // Not the pieces' bytes (one changed or went since the join): measure
    // what is there.
    out = SubBlocks{};
    n.decoded += 1;
    return decode_sub_blocks(joined, out);
  }

  out = SubBlocks{};
  double seconds = 0;  // where the programme has got to
  std::size_t offset = 0;
  // Pieces without a usable record wait here and are decoded as one
  // stretch, as they would play.
  std::size_t pending_from = 0, pending_bytes = 0;
  // Decodes the waiting stretch and lays it up to `end_block`. lay only appends, so this has to
  // run before anything later in the programme is laid.
  auto decode_pending = [&](std::size_t end_block) -> std::string {
    if (pending_bytes == 0) return "";
    SubBlocks decoded;
    if (auto why = decode_sub_blocks(joined.substr(pending_from, pending_bytes), decoded); !why.empty()) return why;
    out.peak = std::max(out.peak, decoded.peak);
    lay(out, decoded.mean_squares, end_block);
    pending_bytes = 0;
    return "";
  };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string_view bytes = joined.substr(offset, sizes[k]);
    offset += sizes[k];
    // Both ends are rounded from the running total, not from the piece's own length. Three pieces
    // of 1.224 s end at 12.24, 24.48 and 36.72 sub-blocks, so they get 12, 12 and 13, which is 37
    // in all; rounded one by one they would get 36.
    const std::size_t start_block = static_cast<std::size_t>(std::llround(seconds * 10));
    seconds += mp3_duration_ms(bytes) / 1000;
    const std::size_t end_block = static_cast<std::size_t>(std::llround(seconds * 10));
    std::optional<SubBlocks> record;
    if (!pieces[k].silence) record = read_record(pieces[k].mp3, bytes);
    if (!pieces[k].silence && !record) {
      // `offset` is already past this piece, hence the subtraction. The waiting pieces are always
      // neighbours, because a recorded or silent piece flushes them first.
      if (pending_bytes == 0) pending_from = offset - sizes[k];
      pending_bytes += sizes[k];
      ++n.decoded;
      continue;
    }
    if (auto why = decode_pending(start_block); !why.empty()) return why;
    if (record) {
      ++n.recorded;
      out.peak = std::max(out.peak, record->peak);
      lay(out, record->mean_squares, end_block);
    } else {
      ++n.silent;
      lay(out, {}, end_block);
    }
  }
  // Pieces still waiting when the list ends have no later piece to flush them.
  if (auto why = decode_pending(static_cast<std::size_t>(std::llround(seconds * 10))); !why.empty()) return why;
  out.seconds = seconds;
  return "";
}

std::string files_sub_blocks(const std::vector<fs::path>& files, SubBlocks& out, PieceCounts* counts) {
  out = SubBlocks{};
  std::string joined;
  std::vector<ProgrammePiece> pieces;
  for (const fs::path& f : files) {
    std::error_code ec;
    joined += read_file_bytes(f, ec);
    // `out` was emptied at the start, so a failed read leaves no partial programme in it.
    if (ec) return "failed to read " + path_text(f) + ": " + os_error(ec);
    pieces.push_back({f, false});
  }
  return programme_sub_blocks(joined, pieces, out, counts);
}

Levelling level_joined_file(const fs::path& joined, const std::vector<ProgrammePiece>& pieces,
                            LoudnessTarget target) {
  Levelling out;
  const auto lufs = target_lufs(target);
  // Off has no loudness to aim at, so there is nothing to measure from the pieces.
  if (!lufs) return level_mp3_file(joined, target);
  std::error_code ec;
  std::string bytes = read_file_bytes(joined, ec);
  if (ec) {
    out.error = "failed to read " + path_text(joined) + ": " + os_error(ec);
    return out;
  }
  SubBlocks blocks;
  if (auto why = programme_sub_blocks(bytes, pieces, blocks); !why.empty()) {
    out.error = why;
    return out;
  }
  out = plan_levelling(gated_loudness({&blocks}), *lufs);
  if (out.steps == 0) return out;
  // Only the joined bytes are changed; the steps were planned from the sub-blocks measured before
  // this.
  out.gain = apply_gain_steps(bytes, out.steps);
  out.error = replace_file_whole(joined, bytes);
  return out;
}

std::string write_joined_record(const fs::path& mp3, const std::vector<ProgrammePiece>& pieces) {
  std::error_code ec;
  const std::string bytes = read_file_bytes(mp3, ec);
  if (ec) return "failed to read " + path_text(mp3) + ": " + os_error(ec);
  SubBlocks blocks;
  PieceCounts counts;
  if (auto why = programme_sub_blocks(bytes, pieces, blocks, &counts); !why.empty()) return why;
  // A line the engine measured none of gains nothing from a record.
  if (counts.recorded == 0) return "";
  json record = json::object();
  record["version"] = kRecordVersion;
  // The peak is stored linear, as read_record takes it back, not in dBTP.
  record["truePeak"] = blocks.peak;
  record["mp3Bytes"] = bytes.size();
  record["mp3Identity"] = identity_text(bytes);
  record["meanSquares"] = blocks.mean_squares;
  return replace_file_whole(loudness_record_path(mp3), record.dump());
}

}  // namespace narrafon
