#pragma once
// The page and the command bridge over HTTP on 127.0.0.1, for browsers and
// tests. One token per run guards every /api route; the page files are open.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lib.hpp"

namespace narrafon {

struct ServerState;

struct ServerOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  std::filesystem::path engine;
  unsigned task_threads = 2;
};

class WebServer {
 public:
  // Binds the port at once, so port() and address() are valid before run().
  explicit WebServer(ServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  std::string origin() const;   // http://127.0.0.1:PORT
  std::string address() const;  // origin + "/?token=" + token
  // Every connected /api/events stream receives what is emitted here.
  EventSink& events();

  // Serves until stop(); call from one thread.
  void run();
  // Safe from any thread and from a signal handler's completion.
  void stop();

 private:
  std::unique_ptr<ServerState> state_;
};

}  // namespace narrafon
