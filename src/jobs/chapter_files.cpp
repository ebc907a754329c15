/*
 * Cuts a job's joined audio into one file per chapter and writes a playlist naming them. Chapter
 * starts become byte offsets by adding up the piece files' sizes, titles become paths, and the
 * last step slices the audio at those offsets. The results must line up by index: offset k, mark k
 * and place k describe the same chapter, and the one extra place at the end is the playlist's.
 */
#include "jobs/chapter_files.hpp"

#include <algorithm>

#include "media/playlist.hpp"

namespace narrafon {
namespace fs = std::filesystem;

std::vector<std::size_t> chapter_byte_offsets(const std::vector<std::string>& pieces,
                                              const std::vector<std::size_t>& first_piece,
                                              const std::vector<std::size_t>& chapter_starts,
                                              std::size_t audio_size) {
  std::vector<std::size_t> offsets;
  std::size_t at = 0, piece = 0;
  // The sum and the piece index carry over from chapter to chapter, so chapter_starts must ascend.
  // With pieces of 100, 20 and 200 bytes, first_piece {0, 1} and chapters at chunks 0 and 1, the
  // offsets are 0 and 100.
  for (std::size_t first : chapter_starts) {
    const std::size_t until = std::min(first < first_piece.size() ? first_piece[first] : pieces.size(), pieces.size());
    for (; piece < until; ++piece) {
      std::error_code ec;
      const auto size = fs::file_size(pieces[piece], ec);
      if (!ec) at += static_cast<std::size_t>(size);
    }
    // Capped because a start past the audio's end would make substr throw in write_chapter_files.
    offsets.push_back(std::min(at, audio_size));
  }
  return offsets;
}

std::vector<ChapterPlace> chapter_places(const std::vector<std::string>& titles,
                                         const std::optional<std::string>& output, const fs::path& dir) {
  std::vector<ChapterPlace> places;
  const std::size_t n = titles.size();
  const std::string stem = output ? fs::path(*output).stem().string() : std::string();
  const fs::path folder = output ? fs::path(*output).parent_path() : dir;
  for (std::size_t k = 0; k < n; ++k) {
    std::string file = chapter_file_name(k + 1, n, titles[k]);
    if (output) file = stem + " - " + file;
    places.push_back({folder / file, folder / file, file});
  }
  const std::string list = output ? stem + ".m3u" : "chapters.m3u";
  places.push_back({folder / list, folder / list, list});
  return places;
}

void write_chapter_files(const std::string& audio, const std::vector<std::size_t>& offsets,
                         const std::vector<ChapterMark>& marks, const JobTags& tags,
                         const std::vector<ChapterPlace>& places) {
  std::vector<PlaylistEntry> entries;
  const std::size_t n = marks.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t end = k + 1 < n ? offsets[k + 1] : audio.size();
    const std::string part = audio.substr(offsets[k], end - offsets[k]);
    const ChapterPlace& place = places[k];
    if (tags.write)
      put_tag_in_front(place.write_path,
                       audio_tags(tags, {}, static_cast<int>(k + 1), static_cast<int>(n), marks[k].title), part);
    else
      write_tagged_mp3(place.write_path, "", part);
    // The playlist takes the final name, as write_path may be a temporary one.
    entries.push_back({place.file, marks[k].title, marks[k].end_ms - marks[k].start_ms});
  }
  write_text_file(places.back().write_path, render_m3u(entries));
}

}  // namespace narrafon
