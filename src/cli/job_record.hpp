#pragma once
// The job folder's own record of what it was started with ("job.json"), so
// that --resume continues exactly that job and refuses any other input.
#include <filesystem>

#include "json.hpp"

namespace narrafon::cli {

inline constexpr const char* kJobRecordName = "job.json";

// Writes the record (kind, then whatever the subcommand keeps).
void write_job_record(const std::filesystem::path& job_dir, const json& record);
// The record of a job of this kind, or a usage Failure saying why the
// folder cannot be resumed.
json read_job_record(const std::filesystem::path& job_dir, const char* kind);
// After a finished job: the record goes, and the folder when it is empty.
void remove_job_record(const std::filesystem::path& job_dir);

}  // namespace narrafon::cli
