/*
 * Renders the text of a chapter playlist, builds numbered chapter file names and writes text
 * files. Titles are cleaned for where they go: line breaks become spaces in the playlist, and
 * refused characters become spaces in a file name.
 */
#include "media/playlist.hpp"

#include "base/file_bytes.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace narrafon {

std::string render_m3u(const std::vector<PlaylistEntry>& entries) {
  std::string out = "#EXTM3U\n";
  for (const auto& e : entries) {
    // A line break left in the title would end the #EXTINF line, and the rest would read as a file
    // entry.
    std::string title = e.title;
    for (char& c : title)
      if (c == '\n' || c == '\r') c = ' ';
    out += "#EXTINF:" + std::to_string(std::llround(e.duration_ms / 1000.0)) + "," + title + "\n";
    out += e.file + "\n";
  }
  return out;
}

std::string chapter_file_name(std::size_t number, std::size_t count, const std::string& title,
                              const std::string& extension) {
  std::string digits = std::to_string(number);
  // Chapter 7 of 120 becomes "007", of 9 "07", so names sort in chapter order.
  const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  std::string clean;
  // Unsigned, so UTF-8 bytes from 0x80 up do not compare as below 0x20.
  for (unsigned char c : title) {
    if (c < 0x20 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      clean += ' ';
    else
      clean += static_cast<char>(c);
  }
  // Trimmed, no trailing dots (Windows drops them), at most 80 bytes on a
  // UTF-8 character boundary.
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  while (!clean.empty() && clean.front() == ' ') clean.erase(clean.begin());
  if (clean.size() > 80) {
    std::size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  }
  // A title with nothing left after cleaning gives just the number, such as "03.mp3".
  return clean.empty() ? digits + extension : digits + " - " + clean + extension;
}

void write_text_file(const std::filesystem::path& target, const std::string& text) {
  write_through_part(target, {text});
}

}  // namespace narrafon
