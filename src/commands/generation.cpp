// generate_audio and cancel_generation: one engine run per chunk, with
// retries, progress events, cancel and resume.
#include <unistd.h>

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/commands.hpp"
#include "commands/trim.hpp"
#include "commands/workdir.hpp"
#include "platform/paths.hpp"
#include "sidecar.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryStep{750};

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Removes a chunk's files after a failure or cancel; absence is fine.
void remove_chunk_files(const fs::path& mp3, const fs::path& subs) {
  ::unlink(mp3.c_str());
  ::unlink(subs.c_str());
}

// The job folder names the job, so a page follows only the job it started
// while another one (a background run, a second window) reports too.
void emit_progress(App& app, std::size_t completed, std::size_t total,
                   const std::string& job_dir) {
  json payload = json::object();
  payload["completed"] = completed;
  payload["total"] = total;
  payload["jobDir"] = job_dir;
  try {
    app.events.emit("generation-progress", payload);
  } catch (...) {
    // Nobody listening must never stop a job.
  }
}

fs::path choose_job_dir(const std::optional<std::string>& job_dir) {
  if (job_dir && !trim_white_space(*job_dir).empty()) {
    fs::path dir(*job_dir);
    std::error_code ec;
    // The system would see the path only up to a NUL: another folder.
    if (job_dir->find('\0') != std::string::npos)
      ec = std::make_error_code(std::errc::invalid_argument);
    else
      fs::create_directories(dir, ec);
    if (ec) throw CommandError("failed to create job dir: " + os_error(ec));
    mark_voice_source_folder(dir);
    return dir;
  }
  Root root = cache_root();
  if (!root.path) throw CommandError("failed to resolve cache dir: " + root.error);
  std::error_code ec;
  // Two jobs in the same millisecond get neighbouring folders rather than
  // sharing one and overwriting each other's chunks.
  fs::path dir = create_timestamped_dir(*root.path / "jobs", ec);
  if (ec) throw CommandError("failed to create job dir: " + os_error(ec));
  mark_voice_source_folder(dir);
  return dir;
}

}  // namespace

boost::asio::awaitable<json> generate_audio(App& app, json args) {
  const char* cmd = "generate_audio";
  auto chunks = arg_strings(args, cmd, "chunks");
  auto voice = arg_string(args, cmd, "voice");
  auto rate = arg_string(args, cmd, "rate");
  auto pitch = arg_string(args, cmd, "pitch");
  auto volume = arg_string(args, cmd, "volume");
  auto job_arg = arg_opt_string(args, cmd, "jobDir");

  // Cleared before the checks, so even a rejected call drops a stale request.
  std::atomic<bool>& cancel = app.generation.cancel_requested;
  cancel.store(false, std::memory_order_seq_cst);
  const std::size_t total = chunks.size();

  if (chunks.empty()) throw CommandError("There is no text to generate.");
  if (trim_white_space(voice).empty()) throw CommandError("No voice selected.");
  const fs::path job_dir = choose_job_dir(job_arg);
  const std::string job_text = path_text(job_dir);

  json chunk_paths = json::array();
  json sub_paths = json::array();
  bool cancelled = false;
  bool failed = false;
  json error = nullptr;
  std::size_t completed = 0;

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);

  for (std::size_t i = 0; i < total; ++i) {
    if (cancel.load(std::memory_order_seq_cst)) {
      cancelled = true;
      break;
    }
    const fs::path mp3 = job_dir / numbered_name("chunk_", i, ".mp3");
    const fs::path subs = job_dir / numbered_name("chunk_", i, ".json");

    bool ready = file_exists(mp3);  // resume: reuse what an earlier run made
    std::string last_error;
    for (int attempt = 1; !ready && attempt <= kAttempts; ++attempt) {
      if (cancel.load(std::memory_order_seq_cst)) {
        cancelled = true;
        break;
      }
      std::vector<std::string> engine_args = {
          "synthesize",
          "--voice=" + voice,
          "--text=" + chunks[i],
          "--out=" + path_text(mp3),
          "--rate=" + rate,
          "--pitch=" + pitch,
          "--volume=" + volume,
          "--subs=" + path_text(subs)};
      EngineOutcome run = co_await run_engine(app, std::move(engine_args));
      if (run.ok && file_exists(mp3)) {
        ready = true;
        break;
      }
      last_error = run.ok ? "sidecar reported success but no file was produced"
                          : run.error;
      if (attempt < kAttempts) {
        timer.expires_after(kRetryStep * attempt);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
    }

    if (!ready) {
      remove_chunk_files(mp3, subs);
      if (!cancelled) {
        failed = true;
        error = "Chunk " + std::to_string(i + 1) + " failed: " + last_error;
      }
      break;
    }
    chunk_paths.push_back(path_text(mp3));
    if (file_exists(subs)) sub_paths.push_back(path_text(subs));
    completed = i + 1;
    emit_progress(app, completed, total, job_text);
  }

  json result = json::object();
  result["jobDir"] = job_text;
  result["outputPath"] = path_text(job_dir / "output.mp3");
  result["chunkPaths"] = std::move(chunk_paths);
  result["subPaths"] = std::move(sub_paths);
  result["completed"] = completed;
  result["total"] = total;
  result["cancelled"] = cancelled;
  result["failed"] = failed;
  result["error"] = std::move(error);
  // Lets the page say when a voice-over was spoken by the offline voices.
  const auto source = folder_voice_source(job_dir);
  result["voiceSource"] = source ? json(*source) : json(nullptr);
  co_return result;
}

json cancel_generation(App& app, const json&) {
  app.generation.cancel_requested.store(true, std::memory_order_seq_cst);
  return nullptr;
}

}  // namespace narrafon
