#include "commands/workdir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace narrafon {

std::string numbered_name(std::string_view prefix, std::size_t index,
                          std::string_view extension) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04zu", index);
  std::string out(prefix);
  out += digits;
  out += extension;
  return out;
}

std::uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::filesystem::path create_timestamped_dir(const std::filesystem::path& parent,
                                             std::error_code& ec) {
  std::filesystem::create_directories(parent, ec);
  if (ec) return {};
  for (std::uint64_t stamp = now_millis();; ++stamp) {
    auto dir = parent / std::to_string(stamp);
    // create_directory is atomic: false means someone else holds the name.
    if (std::filesystem::create_directory(dir, ec)) return dir;
    // A file (not a folder) holding the name is taken too: move on.
    if (ec && ec != std::errc::file_exists) return {};
    ec.clear();
  }
}

namespace {
constexpr const char* kVoiceSourceMarker = ".voice-source";
}

void mark_voice_source_folder(const std::filesystem::path& dir) {
  // O_EXCL: a resumed job keeps the source already written there.
  int fd = ::open((dir / kVoiceSourceMarker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> folder_voice_source(const std::filesystem::path& dir) {
  std::ifstream in(dir / kVoiceSourceMarker);
  std::string word;
  if (in >> word && (word == "online" || word == "offline")) return word;
  return std::nullopt;
}

}  // namespace narrafon
