#include "base/workdir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

long working_file_owner(std::string_view name) {
  if (!name.starts_with(".")) return 0;
  std::string_view digits;
  if (name.starts_with(".text-")) {
    digits = name.substr(6);
  } else if (auto at = name.rfind(".part-"); at != std::string_view::npos) {
    digits = name.substr(at + 6);
  } else {
    return 0;
  }
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || pid <= 0) return 0;
  // The engine's own files end with the id; ours carry a random tag after it.
  if (end != digits.data() + digits.size() && *end != '-') return 0;
  return pid;
}

void sweep_stale_working_files(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const long pid = working_file_owner(name);
    if (pid == 0) continue;
    // Gone for good only when no process has that id (a zombie still has it,
    // which only delays the sweep to a later start).
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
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
