#pragma once
// The playlist beside one-file-per-chapter output, and the numbered names
// of those files.
#include <filesystem>
#include <string>
#include <vector>

namespace narrafon {

struct PlaylistEntry {
  std::string file;  // relative to the playlist, "/" separated
  std::string title;
  double duration_ms = 0;
};

// Extended M3U in UTF-8: #EXTM3U, then #EXTINF:<whole seconds>,<title>
// and the file for each entry.
std::string render_m3u(const std::vector<PlaylistEntry>& entries);

// "03 - Title.mp3": the number padded to the width of `count`, the title
// with characters that file systems refuse replaced, cut to a sane length.
std::string chapter_file_name(std::size_t number, std::size_t count, const std::string& title,
                              const std::string& extension = ".mp3");

// Writes `text` through a temporary file renamed into place. Throws
// std::runtime_error.
void write_text_file(const std::filesystem::path& target, const std::string& text);

}  // namespace narrafon
