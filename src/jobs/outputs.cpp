#include "jobs/outputs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "base/app.hpp"
#include "base/workdir.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

std::mutex pending_mutex;
std::vector<std::string>& pending() {
  static std::vector<std::string> paths;
  return paths;
}

// A tag put in front of a temporary output is written beside it first, as
// "<temporary>.part" (write_tagged_mp3): a stop at once removes that too.
std::string tag_part(const fs::path& p) { return p.string() + ".part"; }

void forget_pending(const fs::path& p) {
  std::lock_guard lock(pending_mutex);
  std::erase(pending(), p.string());
  std::erase(pending(), tag_part(p));
}

std::string system_message(int err) { return std::strerror(err); }

// Renames without replacing: a file that appeared at `to` since the start
// is the user's and stays.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

OutputSet::~OutputSet() {
  for (const auto& e : entries_) {
    if (e.temp.empty()) continue;
    ::unlink(e.temp.c_str());
    forget_pending(e.temp);
  }
}

fs::path OutputSet::add(const fs::path& path, bool force, const std::vector<fs::path>& inputs) {
  const std::string name = path.string();
  if (name.empty()) throw CommandError("An output file name is empty.");
  if (name.find('\0') != std::string::npos)
    throw CommandError("An output file name holds a NUL character.");
  for (const auto& e : entries_) {
    std::error_code ec;
    if (fs::weakly_canonical(e.final_path, ec) == fs::weakly_canonical(path, ec))
      throw CommandError("Two outputs would both be written to " + name + ".");
  }
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const auto folder_status = fs::status(folder, ec);
  if (!fs::exists(folder_status))
    throw CommandError("Cannot write " + name + ": the folder " + folder.string() + " does not exist.");
  if (!fs::is_directory(folder_status))
    throw CommandError("Cannot write " + name + ": " + folder.string() + " is not a folder.");
  const auto status = fs::status(path, ec);
  if (fs::exists(status)) {
    for (const auto& input : inputs) {
      std::error_code eq;
      if (!input.empty() && fs::equivalent(path, input, eq))
        throw CommandError("The output " + name + " is the input itself; choose another output name.");
    }
    if (fs::is_directory(status)) throw CommandError(name + " is a folder; name a file to write.");
    if (!force) throw CommandError(name + " already exists; add --force to replace it.");
  }
  // Temporary files of a run killed at once stay behind; carrying the
  // process id lets a later run tell them from a running one's and sweep.
  sweep_stale_working_files(folder);
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".part-" + std::to_string(::getpid()) + "-XXXXXX";
  std::string pattern = (folder / hidden).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    throw CommandError("Cannot write in " + folder.string() + ": " + system_message(errno) + ".");
  // Files get the usual permissions, not mkstemp's owner-only ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  {
    std::lock_guard lock(pending_mutex);
    pending().push_back(pattern);
    pending().push_back(tag_part(pattern));
  }
  entries_.push_back({path, pattern, force});
  return pattern;
}

void OutputSet::drop(const fs::path& path) {
  for (auto& e : entries_) {
    if (e.final_path != path || e.temp.empty()) continue;
    ::unlink(e.temp.c_str());
    forget_pending(e.temp);
    e.temp.clear();
  }
}

void OutputSet::commit() {
  for (auto& e : entries_) {
    if (e.temp.empty()) continue;
    const bool renamed = e.force ? ::rename(e.temp.c_str(), e.final_path.c_str()) == 0
                                 : rename_no_replace(e.temp, e.final_path);
    if (!renamed) {
      if (!e.force && errno == EEXIST)
        throw CommandError(e.final_path.string() +
                           " appeared while the job ran; add --force to replace it.");
      throw CommandError("failed to save " + e.final_path.string() + ": " +
                         os_error(std::error_code(errno, std::generic_category())));
    }
    forget_pending(e.temp);
    e.temp.clear();
  }
}

void remove_pending_outputs() {
  // Called on the way out at once; no lock, as the holder may be stopped.
  for (const auto& p : pending()) ::unlink(p.c_str());
}

}  // namespace narrafon
