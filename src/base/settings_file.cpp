#include "base/settings_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_bytes.hpp"
#include "base/json_text.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

std::string os_text(int err) { return os_error({err, std::system_category()}); }

// Closes on scope exit; closing the lock file's descriptor drops the lock.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Every byte, retrying short and interrupted writes; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A new file beside `file` holding `text`, renamed over it. The temporary
// name is made fresh and exclusively (a link or file already there is never
// opened), and synced before the rename so that a crash leaves the old file
// or the new one whole.
std::string replace_whole(const fs::path& file, const std::string& text) {
  std::string temp = (file.parent_path() / ("." + file.filename().native() + ".XXXXXX")).native();
  Fd out{::mkostemp(temp.data(), O_CLOEXEC)};
  if (out.fd < 0) return os_text(errno);
  int err = write_all(out.fd, text);
  if (err == 0 && ::fsync(out.fd) != 0) err = errno;
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_text(err);
  }
  return {};
}

}  // namespace

SettingsText read_settings_text(const fs::path& file) {
  SettingsText out;
  std::error_code ec;
  out.text = read_file_bytes(file, ec, kMaxSettingsFile);
  if (ec == std::errc::no_such_file_or_directory)
    out.missing = true;
  else if (ec)
    out.why = os_error(ec);
  return out;
}

json parse_settings(std::string_view text) {
  std::string ignored;
  return parse_json(text, ignored);
}

json recent_entries(std::string_view text) {
  json list = parse_settings(text);
  json out = json::array();
  if (!list.is_array()) return out;
  for (auto& entry : list)
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
        entry.contains("outputPath") && entry["outputPath"].is_string())
      out.push_back(std::move(entry));
  return out;
}

std::optional<json> settings_object(std::string_view text) {
  json j = parse_settings(text);
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::string with_file_lock(const fs::path& file, const std::function<void()>& body) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return os_error(ec);
  // The lock file stays: removing it would let a late writer lock a file
  // that is no longer the one the others lock.
  const fs::path lock_path = file.parent_path() / ("." + file.filename().native() + ".lock");
  Fd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)};
  if (lock.fd < 0) return os_text(errno);
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) return os_text(errno);
  body();
  return {};
}

std::string update_settings_file(const fs::path& file, const SettingsChange& change) {
  std::string written;
  const std::string why = with_file_lock(file, [&] {
    if (const std::optional<std::string> next = change(read_settings_text(file)))
      written = replace_whole(file, *next);
  });
  return why.empty() ? written : why;
}

}  // namespace narrafon
