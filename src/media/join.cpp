// Turning a job's chunk files into what the user keeps: the byte join, the
// export folder, copies and the removal of working files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "media/join.hpp"

#include "media/loudness_record.hpp"
#include "base/file_bytes.hpp"
#include "base/workdir.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

std::error_code errno_code(int err) {
  return std::error_code(err, std::system_category());
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Drops trailing separators and "." components ("a/b/./" -> "a/b"), so that
// the names below are the ones a user reads off the path.
std::string strip_tail(std::string s) {
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
      if (s.empty()) return "/";
      continue;
    }
    return s;
  }
}

// The last component of a path; empty when there is none or it is "..".
std::string last_name(const std::string& path) {
  std::string s = strip_tail(path);
  if (s == ".") return {};
  std::string name = fs::path(s).filename().native();
  return name == ".." ? std::string() : name;
}

std::string parent_of(const std::string& path) {
  return fs::path(strip_tail(path)).parent_path().native();
}


std::string invalid_path() { return os_error(errno_code(EINVAL)); }

constexpr const char* kOutputIsChunk =
    "The output file cannot be one of the audio chunks.";

// Writes all of `data`, repeating partial and interrupted writes.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw CommandError("failed to write output: " + os_error(errno_code(errno)));
    if (n == 0) throw CommandError("failed to write output: failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void remove_file_quietly(const std::string& path) {
  if (!has_nul(path)) ::unlink(path.c_str());
}

std::string join_audio(const std::vector<std::string>& chunk_paths, const std::string& output_path,
                       bool cleanup) {

  if (chunk_paths.empty()) throw CommandError("No audio chunks to concatenate.");
  if (has_nul(output_path))
    throw CommandError("failed to create output file: " + invalid_path());
  for (const auto& chunk : chunk_paths)
    if (has_nul(chunk)) throw CommandError("failed to read chunk " + chunk + ": " + invalid_path());
  // Truncating the output would destroy that chunk before it is read, and
  // cleanup would then delete the joined file too.
  const OutputPath output(output_path);
  for (const auto& chunk : chunk_paths)
    if (output.named_by(chunk)) throw CommandError(kOutputIsChunk);

  Fd out(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0)
    throw CommandError("failed to create output file: " + os_error(errno_code(errno)));
  struct stat out_stat {};
  const bool out_known = ::fstat(out.fd, &out_stat) == 0;

  // Chunks are streamed through one buffer, so memory stays flat however
  // large a chunk is.
  constexpr std::size_t kBuffer = 256 * 1024;
  auto buffer = std::make_unique<char[]>(kBuffer);
  for (const auto& chunk : chunk_paths) {
    auto read_failed = [&chunk](int err) {
      return CommandError("failed to read chunk " + chunk + ": " +
                          os_error(errno_code(err)));
    };
    // A device or FIFO would never end (or never start) the loop below.
    std::string why;
    Fd in(open_regular_file(chunk, why));
    if (in.fd < 0) throw CommandError("failed to read chunk " + chunk + ": " + why);
    // A link that only resolves once the output exists would otherwise be
    // read while it grows, without end.
    struct stat in_stat {};
    if (out_known && ::fstat(in.fd, &in_stat) == 0 && in_stat.st_dev == out_stat.st_dev &&
        in_stat.st_ino == out_stat.st_ino)
      throw CommandError(kOutputIsChunk);
    for (;;) {
      ssize_t n = ::read(in.fd, buffer.get(), kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw read_failed(errno);
      if (n == 0) break;
      write_all(out.fd, buffer.get(), static_cast<std::size_t>(n));
    }
  }

  // Closed before any chunk goes: a failing close must leave the chunks.
  int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0)
    throw CommandError("failed to write output: " + os_error(errno_code(errno)));

  if (cleanup)
    for (const auto& chunk : chunk_paths) {
      remove_file_quietly(chunk);
      // A chunk's loudness record means nothing once the chunk is gone.
      remove_file_quietly(path_text(loudness_record_path(chunk)));
    }
  return output_path;
}

ExportedAudio export_audio_folder(const std::string& dest_dir, const std::string& output_path,
                                  const std::vector<std::string>& chunk_paths, bool save_chunks) {

  if (has_nul(dest_dir)) throw CommandError("failed to create output folder: " + invalid_path());
  if (has_nul(output_path)) throw CommandError("failed to save audio: " + invalid_path());
  std::string job = last_name(parent_of(output_path));
  if (job.empty()) job = "output";

  fs::path folder = fs::path(dest_dir) / ("Narrafon-" + job);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CommandError("failed to create output folder: " + os_error(ec));

  fs::path voiceover = folder / "voiceover.mp3";
  if (auto failed = copy_whole_file(output_path, voiceover))
    throw CommandError("failed to save audio: " + failed->reason);

  if (save_chunks && !chunk_paths.empty()) {
    fs::path chunks = folder / "chunks";
    fs::create_directories(chunks, ec);
    if (ec) throw CommandError("failed to create chunks folder: " + os_error(ec));
    for (std::size_t i = 0; i < chunk_paths.size(); ++i) {
      std::string name = last_name(chunk_paths[i]);
      if (name.empty()) name = numbered_name("chunk_", i, ".mp3");
      // A chunk that cannot be read is left out, as before. One that cannot
      // be written (a full disk) fails the export: reporting success would
      // hide that the saved chunks are incomplete. Either way no partial
      // file is left under the chunk's name.
      if (has_nul(chunk_paths[i])) continue;
      auto failed = copy_whole_file(chunk_paths[i], chunks / name);
      if (failed && !failed->source)
        throw CommandError("failed to save chunk " + name + ": " + failed->reason);
    }
  }

  return {path_text(folder), path_text(voiceover)};
}

void save_file_copy(const std::string& src, const std::string& dest) {
  if (has_nul(src) || has_nul(dest)) throw CommandError("failed to save file: " + invalid_path());
  if (auto failed = copy_whole_file(src, dest))
    throw CommandError("failed to save file: " + failed->reason);
}

}  // namespace narrafon
