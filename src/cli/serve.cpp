#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/cli.hpp"
#include "cli/server.hpp"
#include "lib.hpp"

namespace narrafon {
namespace {

const char* kServeHelp =
    R"(Usage: narrafon-cli serve [--port N]

Host the studio page and its commands on 127.0.0.1 for a browser and print
its address (with the access token the page needs). Runs until interrupted.

Options:
      --port N         listen on port N (0 or left out: any free port)
  -h, --help           show this help
)";

}  // namespace

int cli_serve(const std::vector<std::string>& args) {
  ServerOptions options;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kServeHelp;
      return 0;
    }
  for (std::size_t i = 1; i < args.size(); ++i) {
    unsigned port = 0;
    if (args[i] == "--port" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || ptr != v.data() + v.size() || port > 65535) {
        std::cerr << "invalid port: " << v << "\n";
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else {
      std::cerr << "usage: narrafon-cli serve [--port N]\n";
      return 2;
    }
  }
  try {
    options.engine = locate_engine();
  } catch (const std::exception&) {
    // run_engine reports the missing location when a command needs it.
  }

  // Every thread the server starts inherits this mask, so SIGINT and SIGTERM
  // reach only the waiting thread below, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::optional<WebServer> server;
  try {
    server.emplace(options);
  } catch (const std::exception& e) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << kProductName << " is at " << server->address() << std::endl;

  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    signalled = true;
    server->stop();
  });
  server->run();
  // run() ends through the waiter's stop(); should it end otherwise, the
  // waiter is still in sigwait and needs waking.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  server.reset();
  return 0;
}

}  // namespace narrafon
