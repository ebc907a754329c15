#pragma once
// Start-up pieces shared by every host (desktop window, CLI, browser server):
// identity, the cancel flag, the application handle and the command table.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "args.hpp"
#include "base/app.hpp"
#include "base/json_text.hpp"
#include "platform/identity.hpp"
#include "json.hpp"

namespace narrafon {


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




}  // namespace narrafon
