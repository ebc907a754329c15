#pragma once
// A voice-over's chapters on its audio, and the one-file-per-chapter output:
// where the files and their playlist go, and writing them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/book_tags.hpp"
#include "media/id3.hpp"

namespace narrafon {

// Where each chapter starts in the joined audio, in bytes: the join is the
// pieces' bytes one after another (levelling keeps every frame's size).
// `first_piece[i]` is the piece chunk i's part of the join starts with (its
// silence, if any); `chapter_starts` are chunk indices.
std::vector<std::size_t> chapter_byte_offsets(const std::vector<std::string>& pieces,
                                              const std::vector<std::size_t>& first_piece,
                                              const std::vector<std::size_t>& chapter_starts,
                                              std::size_t audio_size);

struct ChapterPlace {
  std::filesystem::path final_path;
  std::filesystem::path write_path;  // where it is written first (a delivered output's temporary)
  std::string file;                  // as the playlist names it
};

// One place per title and then the playlist's: beside `output` as
// "<its name> - 01 - Title.mp3" and "<its name>.m3u", or without an output
// in `dir` as "01 - Title.mp3" and "chapters.m3u".
std::vector<ChapterPlace> chapter_places(const std::vector<std::string>& titles,
                                         const std::optional<std::string>& output,
                                         const std::filesystem::path& dir);

// The audio cut at `offsets` into one file per chapter, each tagged with its
// title and track number unless tags are off, and the playlist last.
// Throws std::exception with a sentence for the user.
void write_chapter_files(const std::string& audio, const std::vector<std::size_t>& offsets,
                         const std::vector<ChapterMark>& marks, const JobTags& tags,
                         const std::vector<ChapterPlace>& places);

}  // namespace narrafon
