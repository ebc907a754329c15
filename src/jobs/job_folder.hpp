#pragma once
// A job's folder: worked on by one process at a time (a lock that the
// system drops when the process ends, however it ends), its cancel request,
// and its record "job.json", which says what the job was started with so
// that it can be resumed, here or in another front end, after a restart.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app.hpp"
#include "json.hpp"

namespace narrafon {

inline constexpr const char* kJobRecordName = "job.json";

// Holds the folder's lock and the job's cancel request for its lifetime.
class RunningJob {
 public:
  // Throws CommandError when another run (this process or another) holds
  // the folder. The folder must exist.
  RunningJob(App& app, const std::filesystem::path& dir);
  ~RunningJob();
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

  bool cancelled() const { return cancel_->load(); }
  const GenerationState::Flag& cancel() const { return cancel_; }

 private:
  App& app_;
  std::filesystem::path dir_;
  std::string text_;
  int lock_fd_ = -1;
  GenerationState::Flag cancel_;
};

// The folder of a job: the one given (created when missing), or a new one
// named by the start time under `parent` ("jobs", "podcasts") in the cache
// root. Marked for the engine's voice-source rule. Throws CommandError.
std::filesystem::path make_job_folder(const char* parent, const std::optional<std::string>& job_dir);

// True when some run holds the folder's lock now.
bool job_folder_busy(const std::filesystem::path& dir);

// Writes the record whole (a reader sees the old one or the new one).
// Throws CommandError on failure.
void write_job_record(const std::filesystem::path& dir, const json& record);

// Runs `write` (the record and what goes with it, such as the cover) for a
// folder make_job_folder has just made. When it throws (a full disk), the
// folder goes before the error passes on: without its record it could never
// be resumed, and it holds nothing else.
void record_new_job(const std::filesystem::path& dir, const std::function<void()>& write);

// The record of a job of `kind` ("voiceover" or "podcast"), or CommandError
// saying why the folder cannot be resumed.
json read_job_record(const std::filesystem::path& dir, const char* kind);

// After a finished job: the record goes, nothing else.
void remove_job_record(const std::filesystem::path& dir);

// Every job folder under the cache root that holds a record: running ones
// and stopped ones that can be resumed, newest first.
struct JobListing {
  std::string job_dir;
  std::string kind;
  bool running = false;
  std::size_t completed = 0;  // pieces already on disk
  std::size_t total = 0;
  json record;
};
std::vector<JobListing> list_job_folders();

}  // namespace narrafon
