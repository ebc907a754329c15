#pragma once
// What the user-facing subcommands share: the core hosted without a window,
// commands called one at a time and waited for, progress drawn on standard
// error, and Ctrl-C / SIGTERM turned into the core's cancel request.
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib.hpp"

namespace narrafon::cli {

// Exit codes of every user-facing subcommand.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;       // the job failed (the core's message)
inline constexpr int kExitUsage = 2;        // bad command line or bad input
inline constexpr int kExitInterrupted = 130;

// A message for the user and the exit code that goes with it.
struct Failure : std::runtime_error {
  Failure(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};
[[noreturn]] inline void usage_error(const std::string& message) {
  throw Failure(kExitUsage, message);
}

enum class ProgressMode { Bar, Lines, Quiet };

// Chooses the bar for a terminal, plain lines otherwise, nothing when quiet.
ProgressMode progress_mode(bool quiet);

// Draws "generation-progress" and "podcast-progress" on standard error.
class ProgressView final : public EventSink {
 public:
  ProgressView(ProgressMode mode, std::string unit) : mode_(mode), unit_(std::move(unit)) {}
  void emit(const std::string& name, const json& payload) override;
  // Called with a job's folder when it starts (the "job-state" event).
  void on_job_started(std::function<void(const std::string&)> callback);
  // Removes the bar so the next line starts clean.
  void finish();
  // A whole line on standard error that does not tear the bar.
  void note(const std::string& line);

 private:
  void draw_bar(std::size_t completed, std::size_t total);

  std::mutex mutex_;
  ProgressMode mode_;
  std::string unit_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Where the estimate counts from: reused chunks of a resumed job arrive in
  // a burst and would make the rest look instant.
  std::chrono::steady_clock::time_point base_time_ = start_;
  std::size_t base_done_ = 0;
  std::chrono::steady_clock::time_point last_event_ = start_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::function<void(const std::string&)> job_started_;
};

class Session {
 public:
  // A job session blocks SIGINT and SIGTERM before any thread starts, so
  // only the watcher below sees them and turns them into a cancel request;
  // a quick query (voices, preview) leaves them to end the program.
  Session(ProgressMode mode, std::string unit, bool job = true);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one core command and waits for its answer.
  Reply call(const std::string& name, json args = json::object());
  // The value, or a Failure(kExitFailed) carrying the core's message.
  json call_ok(const std::string& name, json args = json::object());

  bool interrupted() const { return interrupted_.load(); }
  // Learns the folder of the job a command starts, as soon as it starts.
  void follow_job(std::function<void(const std::string&)> callback) {
    progress_.on_job_started(std::move(callback));
  }
  // What a second Ctrl-C prints before leaving at once.
  void set_resume_hint(std::string hint);
  ProgressView& progress() { return progress_; }
  bool quiet() const { return mode_ == ProgressMode::Quiet; }

 private:
  void watch_signals();

  ProgressMode mode_;
  bool job_;
  std::string unit_;
  ProgressView progress_;
  boost::asio::thread_pool pool_{2};
  GenerationState generation_;
  App app_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> closing_{false};
  std::mutex hint_mutex_;
  std::string resume_hint_;
  std::thread watcher_;
};

// The engine's catalogue when it gives one, else the built-in list, as the
// page does; shortName, name, gender and locale of every entry are strings.
json voice_catalogue(Session& session);
// The entry with exactly this short name, or a usage Failure naming the
// three closest names.
const json& find_voice(const json& catalogue, const std::string& short_name);

// Text quoted for a POSIX shell when it needs quoting.
std::string shell_quote(const std::string& text);
// The program name as it was called, for commands printed to copy.
const std::string& program_name();
void set_program_name(std::string name);

// A speaking setting in the page's form ("+25%", "-10Hz", zero as "+0%"),
// from what the user typed; a usage Failure when it is not one or is
// outside [lo, hi].
std::string setting_text(const std::string& typed, const char* option, const char* unit,
                         int lo, int hi);

// The count given to --jobs: a usage Failure unless a whole number from 1
// to 8.
int jobs_count(const std::string& typed);

// A job command's answer: its result, or a Failure with the core's reason;
// a refusal of the input is a usage error, a file or system failure (the
// core's "failed to ..." texts) a failed job.
json job_result(const Reply& reply);

// Runs a subcommand: a Failure prints its message as the last line of
// standard error and gives its exit code.
int run_guarded(const std::function<int()>& body);

// A subcommand's entry: -h/--help anywhere before "--" prints HELP and
// does nothing else (whatever else is wrong with the line); otherwise BODY
// runs guarded.
int run_subcommand(const std::vector<std::string>& args, const char* help,
                   const std::function<int(const std::vector<std::string>&)>& body);

// Human forms for the summary line.
std::string format_duration(double ms);  // 1:02:03.4, 3:25.4, 0:04.2
std::string format_size(std::uintmax_t bytes);  // 812 B, 12.4 kB, 3.1 MB

}  // namespace narrafon::cli
