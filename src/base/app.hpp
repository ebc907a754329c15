#pragma once
// What every layer of the core receives from its host: where events go, the
// running jobs' cancel requests, the task runtime and the engine's location;
// and the one way a command or job fails.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "json.hpp"

namespace narrafon {

// The state shared between commands: one cancel request per running job,
// keyed by its folder, so a voice-over and a podcast run side by side and
// each stops alone. cancel_generation asks every running job to stop; a job
// that starts later is not touched by an earlier request.
struct GenerationState {
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Enters a job under its folder's text; the flag is its cancel request.
  Flag enter(const std::string& job_dir);
  void leave(const std::string& job_dir, const Flag& flag);
  // False when no job of this process runs in that folder.
  bool cancel(const std::string& job_dir);
  void cancel_all();
  // Every job stops and every later one starts cancelled (the host closes).
  void close();
  std::vector<std::string> running() const;

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, Flag> jobs_;
  bool closed_ = false;
};

// Where events go: the window's page, the CLI's stderr, or the browser's
// event stream. emit must never block the job that calls it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const json& payload) = 0;
};

// What a command receives from the bridge besides the page's arguments.
struct App {
  EventSink& events;
  GenerationState& generation;
  // Task commands run here; timers and child processes use it too.
  boost::asio::any_io_executor executor;
  // Located once at start (beside the executable); tests point it elsewhere.
  std::filesystem::path engine;
};

// A command's failure: the message is the whole of what the page sees.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The engine program beside the running executable.
std::filesystem::path locate_engine();

}  // namespace narrafon
