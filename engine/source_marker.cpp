/*
 * Keeps a folder's voice source as one word in a small file, replaced through a temporary file and
 * a rename.
 */
#include "source_marker.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace engine {

std::optional<std::filesystem::path> find_marker(const std::filesystem::path& out) {
  std::filesystem::path marker = out.parent_path() / kMarkerName;
  std::error_code ec;
  if (std::filesystem::is_regular_file(marker, ec)) return marker;
  return std::nullopt;
}

std::optional<VoiceSource> read_marker(const std::filesystem::path& marker) {
  std::ifstream in(marker);
  std::string word;
  in >> word;
  VoiceSource source;
  // Automatic is not a decision, so it reads as undecided, like a word that does not parse.
  if (parse_voice_source(word, source) && source != VoiceSource::automatic) return source;
  return std::nullopt;
}

void write_marker(const std::filesystem::path& marker, VoiceSource source) {
  std::filesystem::path temp = marker;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << voice_source_name(source) << '\n';
    // Flushing here brings out write errors that the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("Cannot record the voice source of this job.");
  }
  std::error_code ec;
  // Both names share a folder, so a reader finds the old content or the new.
  std::filesystem::rename(temp, marker, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("Cannot record the voice source of this job.");
  }
}

}  // namespace engine
