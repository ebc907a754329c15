#pragma once
// Loudness records: what the speech engine measured of an offline chunk's
// audio while it encoded it (the K-weighted energy of every 100 ms and the
// true peak), written beside the chunk. A job's pieces become one
// programme from them, so levelling decodes only what has no record: online
// chunks, chunks from before records existed, a record that no longer
// names the bytes beside it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "media/loudness.hpp"

#include "base/mp3_identity.hpp"

namespace narrafon {

// The record that goes with an MP3: "chunk_0001.mp3" has
// "chunk_0001.loudness.json".
std::filesystem::path loudness_record_path(const std::filesystem::path& mp3);

struct ProgrammePiece {
  std::filesystem::path mp3;
  // Made by the core (a pause, a gap): silent frames, nothing to measure.
  bool silence = false;
};

// How the pieces were measured.
struct PieceCounts {
  std::size_t recorded = 0, decoded = 0, silent = 0;
};

// The sub-blocks of `joined`, which holds the pieces' files one after
// another. Each piece takes as many sub-blocks as its frames play (counted
// from the running total, so rounding never adds up over a long book);
// what its record or decoding gives is filled with silence or cut to that.
// When `joined` is not the pieces' bytes, it is decoded whole. Returns why
// it could not be measured, or an empty text.
std::string programme_sub_blocks(std::string_view joined, const std::vector<ProgrammePiece>& pieces,
                                 SubBlocks& out, PieceCounts* counts = nullptr);

// Measures several files as one programme each (a podcast speaker's lines),
// every file its own piece with its record if it has one.
std::string files_sub_blocks(const std::vector<std::filesystem::path>& files, SubBlocks& out,
                             PieceCounts* counts = nullptr);

// Brings the file at `joined` (the pieces joined byte for byte) to
// `target` as level_mp3_file does, measured from the pieces.
Levelling level_joined_file(const std::filesystem::path& joined, const std::vector<ProgrammePiece>& pieces,
                            LoudnessTarget target);

// Writes the record of `mp3`, made by joining `pieces` byte for byte, from
// theirs (a podcast line spoken in parts with its pauses), so the line is
// not decoded later. Returns why it could not, or an empty text; without a
// record the line is only decoded.
std::string write_joined_record(const std::filesystem::path& mp3, const std::vector<ProgrammePiece>& pieces);

}  // namespace narrafon
