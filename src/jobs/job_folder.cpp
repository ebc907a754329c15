/*
 * Keeps a job's folder usable across processes and restarts. A run takes an flock on a lock file
 * for as long as its RunningJob lives, while the JSON record beside it is replaced by rename, so
 * readers need no lock. Resuming reads the record strictly and explains each refusal, whereas
 * listing skips folders whose record is no usable object. Progress is not stored: it is counted
 * from the numbered piece files present.
 */
#include "jobs/job_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/file_bytes.hpp"
#include "base/json_text.hpp"
#include "base/trim.hpp"
#include "base/workdir.hpp"
#include "platform/paths.hpp"
#include "script/spoken_text.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = ".lock";
// The record holds the script's chunks: the largest script taken, every
// byte of it escaped, still fits.
constexpr std::size_t kMaxRecordBytes = 64u << 20;
// Holds while kMaxScriptBytes stays below 10.5 MiB: 64 MiB less 1 MiB for the rest, divided by 6.
static_assert(kMaxRecordBytes > 6 * kMaxScriptBytes + (1u << 20), "\\u00XX for every byte, and the rest");

// O_CLOEXEC matters here: an flock belongs to the open file, so a child program that inherited the
// descriptor would keep the folder locked after this process ended. O_NOFOLLOW refuses a symbolic
// link under the lock's name.
int open_lock(const fs::path& dir) {
  return ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

std::string what_kind(const char* kind) {
  return std::string(kind) == "podcast" ? "podcast" : "voice-over";
}

// Records are small and ours, but the folder is the user's: a record
// replaced by a FIFO, a device or megabytes of brackets must cost nothing.
struct RecordRead {
  bool missing = false;
  std::string why;  // could not be read
  json value;       // discarded when damaged
};

// Tells three failures apart for read_job_record: no file, an unreadable file, and text that does
// not parse. In the first two, value stays null, so a caller that only wants a usable record can
// just test is_object().
RecordRead load_record(const fs::path& dir) {
  RecordRead out;
  std::error_code ec;
  const std::string text = read_file_bytes(dir / kJobRecordName, ec, kMaxRecordBytes);
  if (ec == std::errc::no_such_file_or_directory) {
    out.missing = true;
    return out;
  }
  if (ec) {
    out.why = os_error(ec);
    return out;
  }
  // Nesting is bounded on the raw text, before anything is built.
  std::string why;
  out.value = parse_json(text, why);
  return out;
}

// Counts existing files rather than stopping at the first gap, since parallel workers can finish
// out of order. Numbers from total upwards are ignored, so the count cannot exceed total.
std::size_t pieces_on_disk(const fs::path& dir, const std::string& kind, std::size_t total) {
  std::size_t done = 0;
  const char* prefix = kind == "podcast" ? "seg_" : "chunk_";
  std::error_code ec;
  for (std::size_t i = 0; i < total; ++i)
    if (fs::exists(dir / numbered_name(prefix, i, ".mp3"), ec)) ++done;
  return done;
}

}  // namespace

RunningJob::RunningJob(App& app, const fs::path& dir) : app_(app), dir_(dir), text_(path_text(dir)) {
  lock_fd_ = open_lock(dir);
  if (lock_fd_ < 0)
    throw CommandError("failed to lock job dir: " +
                       os_error(std::error_code(errno, std::system_category())));
  // Separate opens of one file conflict under flock even inside one process, so this also refuses
  // a second run from another window. The descriptor is closed by hand below because the
  // destructor does not run when a constructor throws.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    throw CommandError("The job in " + text_ +
                       " is already running in another window or command; wait for it to end "
                       "or cancel it there.");
  }
  // Entered only once the lock is held, so a refused run leaves the running job's cancel flag
  // alone.
  cancel_ = app_.generation.enter(text_);
}

RunningJob::~RunningJob() {
  // Done while the lock is still held, so no later run of the same folder can enter before this
  // one has left.
  app_.generation.leave(text_, cancel_);
  // The folder keeps only what the job made. A run that opened the old
  // file just now finds it held and is refused, as it would be anyway.
  ::unlink((dir_ / kLockName).c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);  // drops the lock
}

fs::path make_job_folder(const char* parent, const std::optional<std::string>& job_dir) {
  fs::path dir;
  std::error_code ec;
  // A blank path counts as none given; any other is used untrimmed.
  if (job_dir && !trim_white_space(*job_dir).empty()) {
    dir = *job_dir;
    // The system would see the path only up to a NUL: another folder.
    if (job_dir->find('\0') != std::string::npos)
      ec = std::make_error_code(std::errc::invalid_argument);
    else
      fs::create_directories(dir, ec);
  } else {
    Root root = cache_root();
    if (!root.path) throw CommandError("failed to resolve cache dir: " + root.error);
    // Two jobs in the same millisecond get neighbouring folders rather than
    // sharing one and overwriting each other's pieces.
    dir = create_timestamped_dir(*root.path / parent, ec);
  }
  if (ec) throw CommandError("failed to create job dir: " + os_error(ec));
  mark_voice_source_folder(dir);
  return dir;
}

void record_new_job(const fs::path& dir, const std::function<void()>& write) {
  try {
    write();
  } catch (...) {
    // Errors of the removal land in ec and are dropped, so the caller sees the exception that
    // write() threw.
    std::error_code ec;
    fs::remove_all(dir, ec);
    throw;
  }
}

// Opens without O_CREAT, so asking leaves no lock file behind; a folder without one is not busy.
// The shared lock is refused while a run holds its exclusive one, and closing the descriptor gives
// it back.
bool job_folder_busy(const fs::path& dir) {
  const int fd = ::open((dir / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

void write_job_record(const fs::path& dir, const json& record) {
  // The replace handler turns invalid UTF-8 into U+FFFD; by default dump would throw on it.
  const std::string text = record.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  // The temporary file sits in the same folder because rename is atomic only within one file
  // system.
  const fs::path temp = dir / (std::string(".") + kJobRecordName + ".tmp-" + std::to_string(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return CommandError("failed to write the job record: " +
                        os_error(std::error_code(err, std::system_category())));
  };
  if (fd < 0) {
    // A leftover of a killed run of this same process id: ours to replace.
    if (errno != EEXIST || ::unlink(temp.c_str()) != 0) throw fail(errno);
    // Starts over only after the unlink succeeded, so the next exclusive create can work.
    return write_job_record(dir, record);
  }
  std::size_t done = 0;
  // A write may take only part of the text, so the loop goes on from done. A result of 0 sets no
  // errno and is reported as EIO, which keeps the loop from spinning.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      throw fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw fail(errno);
  if (::rename(temp.c_str(), (dir / kJobRecordName).c_str()) != 0) throw fail(errno);
}

json read_job_record(const fs::path& dir, const char* kind) {
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  const std::string name = path_text(dir);
  if (!fs::exists(status)) throw CommandError(name + ": no such job folder.");
  if (!fs::is_directory(status)) throw CommandError(name + " is not a folder.");
  const std::string what = what_kind(kind);
  const RecordRead record = load_record(dir);
  if (record.missing)
    throw CommandError(name + " is not a " + what + " job folder: it holds no " + kJobRecordName +
                       " written by a " + what + " job.");
  if (!record.why.empty())
    throw CommandError(name + "/" + kJobRecordName + " cannot be read (" + record.why +
                       "); the job cannot be resumed.");
  if (record.value.is_discarded())
    throw CommandError(name + "/" + kJobRecordName + " is damaged; the job cannot be resumed.");
  // The object test must come first, because value() throws on any other JSON type.
  if (!record.value.is_object() || record.value.value("kind", std::string()) != kind)
    throw CommandError(name + " is not a " + what + " job folder (its " + kJobRecordName +
                       " belongs to another kind of job).");
  return record.value;
}

void remove_job_record(const fs::path& dir) { ::unlink((dir / kJobRecordName).c_str()); }

std::vector<JobListing> list_job_folders() {
  std::vector<JobListing> out;
  const Root root = cache_root();
  if (!root.path) return out;
  for (const char* sub : {"jobs", "podcasts"}) {
    std::error_code ec;
    // A missing subfolder sets ec and the loop body never runs; an error while stepping ends this
    // subfolder's listing but keeps the jobs found so far.
    for (fs::directory_iterator it(*root.path / sub, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      const RecordRead read = load_record(it->path());
      // Covers missing, unreadable and damaged records at once: none of them yields an object.
      if (!read.value.is_object()) continue;
      const json* record = &read.value;
      const std::string kind = record->value("kind", std::string());
      if (kind != "voiceover" && kind != "podcast") continue;
      JobListing job;
      job.job_dir = path_text(it->path());
      job.kind = kind;
      job.running = job_folder_busy(it->path());
      if (kind == "voiceover") {
        const auto chunks = record->find("chunks");
        job.total = chunks != record->end() && chunks->is_array() ? chunks->size() : 0;
      } else {
        const json& request = record->value("request", json::object());
        const auto lines = request.find("dialogues");
        job.total = lines != request.end() && lines->is_array() ? lines->size() : 0;
      }
      // Needs job.total from above, which bounds the file numbers it looks for.
      job.completed = pieces_on_disk(it->path(), kind, job.total);
      job.record = *record;
      out.push_back(std::move(job));
    }
  }
  // Folder names are start times: newest first.
  std::sort(out.begin(), out.end(), [](const JobListing& a, const JobListing& b) {
    const auto na = fs::path(a.job_dir).filename().string();
    const auto nb = fs::path(b.job_dir).filename().string();
    // Longer names go first, then the greater text, which orders plain numbers by value: "1000"
    // comes before "999", though comparing text alone would put "999" first.
    return na.size() != nb.size() ? na.size() > nb.size() : na > nb;
  });
  return out;
}

}  // namespace narrafon
