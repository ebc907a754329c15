/*
 * Reads whole files and writes output through plain descriptors, retrying calls interrupted by a
 * signal. Reads report failure through an error_code, OutputFile's writes and close through a
 * message that is empty on success.
 */
#include "commands/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.hpp"

namespace narrafon {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path,
                            std::error_code& ec) {
  ec.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = last_error();
    return {};
  }
  std::string out;
  struct stat st {};
  // The size is only a hint for reserving memory; reading goes on until end of file, so a file
  // that grows or reports size 0 is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ec = last_error();
      // Drops what was read so far, so a partial file is never returned.
      out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

OutputFile::OutputFile(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) ec = last_error();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(last_error());
    }
    // Without this, a write that takes nothing would loop forever.
    if (n == 0) return "failed to write whole buffer";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string OutputFile::close() {
  int fd = fd_;
  // Cleared before closing, so the destructor or a second call does not close the descriptor
  // again.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return os_error(last_error());
  return {};
}

}  // namespace narrafon
