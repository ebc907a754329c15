// Housekeeping of the working folders: how much they hold, emptying them,
// and trimming old jobs and podcasts to a size limit. Every I/O problem is
// absorbed: an unreadable folder counts as empty, a failed removal is
// skipped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "jobs/job_folder.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Folders being walked, by identity: a link back to one of them would
// otherwise be followed forever.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

// Walks the open folder `fd` (and closes it). Entries are examined relative
// to their folder (fstatat), as du does, rather than through full paths:
// the listing gives the names and types, one stat per file gives its size.
void walk(int fd, bool sizes, Totals& totals, Ancestors& ancestors) {
  struct stat st;
  DIR* dir = ::fstat(fd, &st) == 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    ::close(fd);
    return;
  }
  std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
    ::closedir(dir);
    return;
  }
  ancestors.push_back(id);
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link to a folder counts as a folder.
      folder = ::fstatat(::dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) {
      int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) walk(sub, sizes, totals, ancestors);
      continue;
    }
    ++totals.files;
    // Any other entry counts at its own size, a link to a file as the link:
    // the file it points to is not ours, and clearing would not free it.
    if (sizes && ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      totals.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  ancestors.pop_back();
  ::closedir(dir);
}

Totals folder_totals(const fs::path& path, bool sizes = true) {
  Totals totals;
  Ancestors ancestors;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk(fd, sizes, totals, ancestors);
  return totals;
}

// previews, jobs, podcasts, covers, in that order; a root that cannot be
// resolved leaves its folders out. The covers of imported documents may go
// at any time: a job copies its cover into its own folder when it starts.
std::vector<fs::path> managed_folders(bool with_previews = true) {
  std::vector<fs::path> folders;
  if (with_previews) {
    if (Root data = data_root(); data.path) folders.push_back(*data.path / "previews");
  }
  if (Root cache = cache_root(); cache.path) {
    folders.push_back(*cache.path / "jobs");
    folders.push_back(*cache.path / "podcasts");
    folders.push_back(*cache.path / "covers");
  }
  return folders;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A job folder some run holds now stays: its engines are still writing
// there, and the run would fail or leave a result with no folder.
bool running_job(const fs::path& entry) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(entry, ec)) && job_folder_busy(entry);
}

// Removes `folder`, or all of it but the running jobs' folders; answers the
// files removed.
std::uint64_t clear_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  bool keep_some = false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (running_job(it->path()))
      keep_some = true;
    else
      entries.push_back(it->path());
  }
  if (!keep_some) {
    const std::uint64_t files = folder_totals(folder, false).files;
    // Links inside are removed as links: what they point to is left alone.
    fs::remove_all(folder, ec);
    return files;
  }
  std::uint64_t removed = 0;
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    const bool folder_entry = fs::is_directory(fs::symlink_status(entry, entry_ec));
    removed += folder_entry ? folder_totals(entry, false).files : 1;
    fs::remove_all(entry, entry_ec);
  }
  return removed;
}

// Whole seconds since 1970-01-01 UTC, 0 for anything earlier.
std::uint64_t unix_seconds(fs::file_time_type t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t))
                  .time_since_epoch()
                  .count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

struct Candidate {
  fs::path path;
  std::uint64_t bytes = 0;
  std::uint64_t modified = 0;
};

}  // namespace

json cache_size(App&, const json&) {
  Totals totals;
  for (const auto& folder : managed_folders()) {
    if (!present(folder)) continue;
    Totals t = folder_totals(folder);
    totals.bytes += t.bytes;
    totals.files += t.files;
  }
  json size = json::object();
  size["bytes"] = totals.bytes;
  size["files"] = totals.files;
  return size;
}

json clear_cache(App&, const json&) {
  std::uint64_t removed = 0;
  for (const auto& folder : managed_folders())
    if (present(folder)) removed += clear_folder(folder);
  return removed;
}

json prune_cache(App&, const json& args) {
  std::uint64_t max_bytes = arg_u64(args, "prune_cache", "maxBytes");
  if (max_bytes == 0) return 0;

  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  for (const auto& folder : managed_folders(false)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (!it->is_directory(entry_ec) || running_job(it->path())) continue;
      Candidate c{it->path(), folder_totals(it->path()).bytes, 0};
      auto modified = it->last_write_time(entry_ec);
      if (!entry_ec) c.modified = unix_seconds(modified);
      total += c.bytes;
      candidates.push_back(std::move(c));
    }
  }
  if (total <= max_bytes) return 0;

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
  std::uint64_t removed = 0;
  for (const auto& c : candidates) {
    if (total <= max_bytes) break;
    std::error_code ec;
    fs::remove_all(c.path, ec);
    if (ec) continue;
    total -= std::min(total, c.bytes);
    ++removed;
  }
  return removed;
}

}  // namespace narrafon
