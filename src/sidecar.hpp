#pragma once
// The one way the core runs the speech engine.
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app.hpp"

namespace narrafon {

struct EngineOutcome {
  bool ok = false;
  std::string output;  // standard output on success
  std::string error;   // the runner's error text on failure
};

// Runs `engine` once with `args`, waiting without holding a thread.
boost::asio::awaitable<EngineOutcome> run_engine(std::filesystem::path engine,
                                                 std::vector<std::string> args);

// The same with the application's located engine.
inline boost::asio::awaitable<EngineOutcome> run_engine(
    App& app, std::vector<std::string> args) {
  return run_engine(app.engine, std::move(args));
}

}  // namespace narrafon
