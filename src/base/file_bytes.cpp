#include "base/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <memory>

#include "platform/paths.hpp"

namespace narrafon {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string os_text(int err) { return os_error({err, std::system_category()}); }

}  // namespace

namespace {

// open_regular_file's work: -1 with `err` set to the errno, or to 0 for a
// device, FIFO or socket.
int open_regular(const std::filesystem::path& path, int& err, struct stat* info,
                 bool keep_nonblocking) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return -1;
  }
  // Reads of a regular file never block anyway; clear the flag all the same.
  // It is the only status flag the open set, so no need to read them first.
  if (!keep_nonblocking) ::fcntl(fd, F_SETFL, 0);
  if (info) *info = st;
  return fd;
}

}  // namespace

int open_regular_file(const std::filesystem::path& path, std::string& why,
                      struct stat* info, bool keep_nonblocking) {
  int err = 0;
  int fd = open_regular(path, err, info, keep_nonblocking);
  if (fd < 0) why = err ? os_text(err) : kNotRegular;
  return fd;
}

// True when `a` and `b` name one file, or would once the missing one is
// created: an existing file reached through another spelling, a link, or
// the same path not yet written.
bool names_same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  ec.clear();
  auto resolved = [&ec](const std::string& p) {
    fs::path full = fs::absolute(p, ec);
    return ec ? fs::path() : fs::weakly_canonical(full, ec);
  };
  fs::path ca = resolved(a);
  if (ec) return false;
  fs::path cb = resolved(b);
  return !ec && ca == cb;
}

namespace {
// Devices, FIFOs and sockets: names_same_file judges those by path alone.
bool plain_kind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }
}  // namespace

OutputPath::OutputPath(std::string path) : path_(std::move(path)) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    exists_ = plain_kind(st);
    dev_ = st.st_dev, ino_ = st.st_ino;
    return;
  }
  // A missing output resolves to a path no existing file has, unless its
  // spelling climbs out of a missing folder ("new/../x"): then each input
  // gets the full comparison.
  std::error_code ec;
  fs::path full = fs::absolute(path_, ec);
  if (ec) return;
  fs::path resolved = fs::weakly_canonical(full, ec);
  if (ec) return;
  struct stat target {};
  new_name_ = ::stat(resolved.c_str(), &target) != 0;
}

bool OutputPath::named_by(const std::string& input, const struct stat* known) const {
  struct stat st {};
  if (known) {
    st = *known;
  } else if (::stat(input.c_str(), &st) != 0) {
    return names_same_file(input, path_);
  }
  if (!plain_kind(st)) return names_same_file(input, path_);
  // Two existing files share a resolved path only when they are one file.
  if (exists_) return st.st_dev == dev_ && st.st_ino == ino_;
  if (new_name_) return false;
  return names_same_file(input, path_);
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<CopyFailure> copy_whole_file(const std::filesystem::path& src,
                                           const std::filesystem::path& dest) {
  namespace fs = std::filesystem;
  std::string why;
  int in = open_regular_file(src, why);
  if (in < 0) return CopyFailure{why, true};
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } in_closer{in};
  struct stat src_stat {};
  ::fstat(in, &src_stat);

  // Where a link at dest points is where the copy goes.
  std::error_code ec;
  fs::path target = dest;
  if (fs::is_symlink(dest, ec)) {
    fs::path resolved = fs::weakly_canonical(dest, ec);
    if (!ec) target = resolved;
  }
  struct stat dest_stat {};
  if (::stat(target.c_str(), &dest_stat) == 0) {
    if (dest_stat.st_dev == src_stat.st_dev && dest_stat.st_ino == src_stat.st_ino)
      return std::nullopt;
    if (S_ISDIR(dest_stat.st_mode)) return CopyFailure{os_text(EISDIR), false};
    if (!S_ISREG(dest_stat.st_mode)) return CopyFailure{kNotRegular, false};
  }

  std::string name = target.filename().native();
  std::string temp = (target.parent_path() /
                      ("." + name + ".part-" + std::to_string(::getpid()) + "-XXXXXX"))
                         .native();
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return CopyFailure{os_text(errno), false};
  auto fail = [&](int err, bool source) {
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    return CopyFailure{os_text(err), source};
  };
  ::fchmod(out, src_stat.st_mode & 07777);

  constexpr std::size_t kBuffer = 256 * 1024;
  auto buffer = std::make_unique<char[]>(kBuffer);
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, true);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(w < 0 ? errno : EIO, false);
      done += w;
    }
  }
  int fd = out;
  out = -1;
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);
  return std::nullopt;
}

namespace {

struct NotRegularCategory final : std::error_category {
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int) const override { return kNotRegular; }
};

}  // namespace

std::error_code not_regular_error() {
  static const NotRegularCategory category;
  return {1, category};
}

std::string read_file_bytes(const std::filesystem::path& path, std::error_code& ec,
                            std::size_t limit) {
  ec.clear();
  if (has_nul(path.native())) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  int err = 0;
  struct stat st {};
  int fd = open_regular(path, err, &st, /*keep_nonblocking=*/true);
  if (fd < 0) {
    ec = err ? std::error_code(err, std::system_category()) : not_regular_error();
    return {};
  }
  std::string out;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    ec = std::error_code(EFBIG, std::system_category());
    return out;
  }
  // One byte beyond the expected size, so that the end shows in one read.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == out.size()) {
      if (size > limit) {  // grew while we read
        ec = std::error_code(EFBIG, std::system_category());
        break;
      }
      out.resize(std::min(limit + 1, std::max<std::size_t>(size * 2, 64 * 1024)));
    }
    ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n > 0) {
      size += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ec = last_error();
      break;
    }
  }
  ::close(fd);
  if (ec) return {};
  out.resize(size);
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
    if (n == 0) return "failed to write whole buffer";
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string OutputFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return os_error(last_error());
  return {};
}

void write_through_part(const std::filesystem::path& target,
                        std::initializer_list<std::string_view> pieces) {
  std::filesystem::path temp = target;
  temp += ".part";
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const std::string_view piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.close();
    if (!out) {
      // The stream keeps no reason; the failed write or close left it in
      // errno, and "the disk is full" is what the user needs to hear.
      const int err = errno;
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      throw std::runtime_error("failed to write file: " + target.string() +
                               (err != 0 ? ": " + os_error(std::error_code(err, std::generic_category())) : ""));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::runtime_error("failed to write file: " + ec.message());
  }
}

}  // namespace narrafon
