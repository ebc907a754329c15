#include "output_files.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {
namespace {

// Paths the signal handler may unlink; fixed storage so the handler stays
// async-signal-safe.
std::array<std::array<char, 4096>, 3> g_temp_paths{};

void remember(const std::filesystem::path& temp) {
  for (auto& slot : g_temp_paths)
    if (slot[0] == '\0' && temp.native().size() < slot.size()) {
      std::memcpy(slot.data(), temp.c_str(), temp.native().size() + 1);
      return;
    }
}

void forget(const std::filesystem::path& temp) {
  for (auto& slot : g_temp_paths)
    if (temp.native() == slot.data()) slot[0] = '\0';
}

extern "C" void on_stop_signal(int sig) {
  for (auto& slot : g_temp_paths)
    if (slot[0] != '\0') ::unlink(slot.data());
  _exit(128 + sig);
}

std::string reason(int err) { return std::strerror(err); }

}  // namespace

PendingFile open_pending(const std::filesystem::path& target) {
  // Renaming onto a device node or a link would replace it with our file
  // (as root, even /dev/null): only a regular file or no file is written.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw std::runtime_error("Cannot write " + target.string() + ": " +
                             (S_ISLNK(st.st_mode) ? "it is a symbolic link"
                                                  : "it is not a regular file") +
                             ".");
  PendingFile f;
  f.target = target;
  // Hidden and tagged with the process id, so concurrent runs never collide.
  std::string name = ".";
  name += target.filename().string();
  name += ".part-";
  name += std::to_string(::getpid());
  f.temp = target.parent_path() / name;
  f.file = std::fopen(f.temp.c_str(), "wbx");
  if (!f.file)
    throw std::runtime_error("Cannot write " + target.string() + ": " + reason(errno) + ".");
  remember(f.temp);
  return f;
}

void finish_writing(PendingFile& f) {
  if (!f.file) return;
  const bool ok = std::fflush(f.file) == 0 && !std::ferror(f.file);
  const int err = errno;
  const bool closed = std::fclose(f.file) == 0;
  f.file = nullptr;
  if (!ok || !closed)
    throw std::runtime_error("Cannot write " + f.target.string() + ": " + reason(ok ? errno : err) + ".");
}

void commit(PendingFile& f) {
  finish_writing(f);
  if (std::rename(f.temp.c_str(), f.target.c_str()) != 0)
    throw std::runtime_error("Cannot write " + f.target.string() + ": " + reason(errno) + ".");
  forget(f.temp);
}

void discard(PendingFile& f) {
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  if (!f.temp.empty()) {
    std::remove(f.temp.c_str());
    forget(f.temp);
  }
}

void install_cleanup_on_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_stop_signal);
  // A reader that goes away only costs us the informational output.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace engine
