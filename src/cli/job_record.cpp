/*
 * Saves, loads and clears the JSON record kept in a job folder. Writing stores the record just as
 * the caller built it, so the caller must have put in the "kind" that reading later compares. A
 * failed write is a failed job, while a folder that cannot be resumed is a usage error.
 */
#include "cli/job_record.hpp"

#include <unistd.h>


#include "cli/files.hpp"
#include "cli/session.hpp"
#include "commands/file_bytes.hpp"
#include "lib.hpp"
#include "platform/paths.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;

namespace {
// The record holds the script's chunks: the largest script the command
// line takes, every byte of it escaped, still fits.
constexpr std::size_t kMaxJobRecord = 64u << 20;
// An escaped byte can take six characters. With scripts capped at 10 MB that makes about 61 MB
// with the allowance, under the 64 allowed; raising the script limit far enough stops the build
// here.
static_assert(kMaxJobRecord > 6 * kMaxScriptBytes + (1u << 20), "\\u00XX for every byte, and the rest");
}  // namespace

void write_job_record(const fs::path& job_dir, const json& record) {
  std::error_code ec;
  OutputFile out(job_dir / kJobRecordName, ec);
  if (ec) throw Failure(kExitFailed, "failed to write the job record: " + os_error(ec));
  // Invalid UTF-8 is replaced rather than making dump throw.
  std::string text = record.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  std::string why = out.write_all(text);
  // A write error may surface only at close, so that counts as well; an earlier reason is kept.
  if (why.empty()) why = out.close();
  if (!why.empty()) throw Failure(kExitFailed, "failed to write the job record: " + why);
}

json read_job_record(const fs::path& job_dir, const char* kind) {
  std::error_code ec;
  const auto status = fs::status(job_dir, ec);
  if (!fs::exists(status)) usage_error(job_dir.string() + ": no such job folder.");
  if (!fs::is_directory(status)) usage_error(job_dir.string() + " is not a folder.");
  const std::string what = std::string(kind) == "podcast" ? "podcast" : "voice-over";
  const std::string text = read_file_bytes(job_dir / kJobRecordName, ec, kMaxJobRecord);
  // A missing record is told apart from an unreadable one, since it usually means the wrong folder
  // was given.
  if (ec == std::errc::no_such_file_or_directory)
    usage_error(job_dir.string() + " is not a " + what + " job folder: it holds no " +
                kJobRecordName + " written by narrafon-cli " + kind + ".");
  if (ec)
    usage_error(job_dir.string() + "/" + kJobRecordName + " cannot be read (" + os_error(ec) +
                "); the job cannot be resumed.");
  std::string why;
  const json record = parse_json(text, why);
  if (record.is_discarded())
    usage_error(job_dir.string() + "/" + kJobRecordName + " is damaged; the job cannot be resumed.");
  // The object test must come first, because value() throws on any other JSON type.
  if (!record.is_object() || record.value("kind", std::string()) != kind)
    usage_error(job_dir.string() + " is not a " + what + " job folder (its " + kJobRecordName +
                " belongs to another kind of job).");
  return record;
}

// Results are ignored: rmdir refuses a folder that still holds anything, so other files there
// survive. Both unlinks must precede it.
void remove_job_record(const fs::path& job_dir) {
  ::unlink((job_dir / kJobRecordName).c_str());
  // The core's voice-source marker would otherwise keep the folder.
  ::unlink((job_dir / ".voice-source").c_str());
  ::rmdir(job_dir.c_str());
}

}  // namespace narrafon::cli
