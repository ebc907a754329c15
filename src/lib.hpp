#pragma once
// Start-up pieces shared by every host (desktop window, CLI, browser server):
// identity, the cancel flag, the application handle and the command table.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "json.hpp"

namespace narrafon {

inline constexpr const char* kProductName = "Narrafon TTS 3.0";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.narrafon.tts";
inline constexpr const char* kDescription =
    "Narrafon TTS 3.0 \xE2\x80\x94 cross-platform Text-to-Speech desktop app";
inline constexpr const char* kAuthor = "Narrafon";
inline constexpr const char* kPackageName = "narrafon-tts";

// The one piece of state shared between commands: the cancel request.
struct GenerationState {
  std::atomic<bool> cancel_requested{false};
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

using UiCommand = json (*)(App&, const json& args);
using TaskCommand = boost::asio::awaitable<json> (*)(App&, json args);

struct CommandEntry {
  const char* name;
  UiCommand ui = nullptr;      // runs to completion on the caller's thread
  TaskCommand task = nullptr;  // runs on the task runtime
};

// Every command that exists, by exact name.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(const std::string& name);

// One answer: a JSON value or an error string.
struct Reply {
  bool ok = false;
  json value;
  std::string error;
};

// Runs one command by name. UI-thread commands answer before this returns;
// task commands are started on app.executor and answer from a pool thread.
// `done` is called exactly once either way.
void dispatch(App& app, const std::string& name, json args,
              std::function<void(Reply)> done);

// Argument decoding with the bridge's failure texts. Unknown members are
// ignored; for optional members absent and null mean the same.
// arg_string refers into `args`: a long script is not copied.
const std::string& arg_string(const json& args, const char* cmd, const char* key);
std::optional<std::string> arg_opt_string(const json& args, const char* cmd,
                                          const char* key);
bool arg_bool(const json& args, const char* cmd, const char* key);
std::vector<std::string> arg_strings(const json& args, const char* cmd,
                                     const char* key);
std::optional<std::vector<std::string>> arg_opt_strings(const json& args,
                                                        const char* cmd,
                                                        const char* key);
std::uint64_t arg_u64(const json& args, const char* cmd, const char* key);
const json& arg_object(const json& args, const char* cmd, const char* key);
// For nested records: the same texts, the reason naming the inner field.
std::string invalid_args(const char* cmd, const char* key,
                         const std::string& reason);

// The engine program beside the running executable.
std::filesystem::path locate_engine();

}  // namespace narrafon
