#pragma once
// Whole-file reads and complete writes with the system's own error codes,
// which the page sees after a fixed prefix.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

struct stat;

namespace narrafon {

// The reason given for an input that is a folder, device, FIFO or socket:
// reading one could block for ever or never end.
inline constexpr const char* kNotRegular = "Not a regular file";

// The ceiling of read_file_bytes when the caller names none: far above any
// audio a job writes (over forty hours of the engine's format), there only
// so that a file that keeps growing cannot be read for ever.
inline constexpr std::size_t kMaxWholeFile = std::size_t(2) << 30;

// The error for an input that is not a regular file; os_error gives it as
// kNotRegular.
std::error_code not_regular_error();

// The whole content of `path`, read only when it is a regular file of at
// most `limit` bytes: a FIFO is never waited on, a device never read. On
// failure `ec` is set and the result empty: the system's error (ENOENT for
// a missing file, EISDIR for a folder, EFBIG beyond `limit`, EINVAL for a
// path holding a NUL), or not_regular_error().
std::string read_file_bytes(const std::filesystem::path& path, std::error_code& ec,
                            std::size_t limit = kMaxWholeFile);

// Opens `path` for reading only when it is a regular file (a FIFO without a
// writer cannot hang the open). Returns the descriptor, or -1 with `why`
// set to the system's error text or kNotRegular. `info`, when given,
// receives the file's status, saving the caller a second look. A reader of
// many small files may `keep_nonblocking`: reads of a regular file ignore
// the flag, and clearing it costs a system call per file.
int open_regular_file(const std::filesystem::path& path, std::string& why,
                      struct stat* info = nullptr, bool keep_nonblocking = false);

// True when a path given as text holds a NUL: the system would see only
// the part before it, another file.
bool has_nul(std::string_view path);

// True when `a` and `b` name one file, or would once the missing one is
// created: an existing file reached through another spelling, a link, or
// the same path not yet written.
bool names_same_file(const std::string& a, const std::string& b);

// names_same_file(input, output) for many inputs against one output: the
// output's side is worked out once, so each input usually costs one stat
// instead of a path resolution per component (a voice-over has thousands
// of chunks). Inputs holding a NUL must be refused before asking.
class OutputPath {
 public:
  explicit OutputPath(std::string path);
  // `known`, when given, is the input's status, already looked up.
  bool named_by(const std::string& input, const struct stat* known = nullptr) const;

 private:
  std::string path_;
  bool exists_ = false;    // a regular file or folder, identified below
  bool new_name_ = false;  // missing, and no existing file can resolve to it
  unsigned long long dev_ = 0, ino_ = 0;
};

struct CopyFailure {
  std::string reason;   // the system's error text, or kNotRegular
  bool source = false;  // the source could not be read (else: writing failed)
};

// Copies the regular file `src` to `dest` as one complete file: the bytes
// go to a temporary file beside `dest`, renamed over it only when all were
// written and closed, so `dest` is either its old self or the whole copy,
// never a part (a full disk leaves the old file). A link at `dest` is
// followed, as an ordinary copy would. Copying a file onto itself succeeds
// and changes nothing.
std::optional<CopyFailure> copy_whole_file(const std::filesystem::path& src,
                                           const std::filesystem::path& dest);

// Writes `pieces` one after another to "<target>.part" and renames that
// onto `target`, so the target is its old self or the whole new file.
// Throws std::runtime_error ("failed to write file: …") and leaves no
// ".part" behind. A stop at once can find the ".part" by its name.
void write_through_part(const std::filesystem::path& target,
                        std::initializer_list<std::string_view> pieces);

// An output file opened for writing, created or truncated, closed on scope
// exit. Writes go straight to the file with no buffering of our own.
class OutputFile {
 public:
  OutputFile(const std::filesystem::path& path, std::error_code& ec);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes every byte, retrying short and interrupted writes. Returns the
  // reason on failure, empty on success.
  std::string write_all(std::string_view bytes);
  // Closes now so that a failing close can be reported; empty on success.
  std::string close();

 private:
  int fd_ = -1;
};

}  // namespace narrafon
