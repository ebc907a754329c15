#pragma once
// What the browser server's parts share: the network context, the threads
// commands run on, the listening socket, the access token, and the checks
// every request passes before it reaches anything else.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/message.hpp>

#include "cli/event_stream.hpp"
#include "cli/server.hpp"
#include "lib.hpp"

namespace narrafon {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;

struct ServerState {
  // Binds 127.0.0.1 at once and draws the token.
  explicit ServerState(const ServerOptions& options);
  ~ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Only touched on the network thread. Declared before the network
  // context, which destroys suspended sessions, and they leave these.
  std::size_t open_connections = 0;
  std::list<beast::tcp_stream*> waiting_for_head;  // null once closed for room
  const std::size_t max_connections;
  // The hub outlives the network context: destroying the context destroys
  // suspended event streams, which leave the hub as they go.
  SseHub hub;
  GenerationState generation;
  asio::io_context io;
  // Commands that the desktop runs on its one UI thread run here, one at a
  // time, in arrival order; task commands run on the pool.
  asio::thread_pool ui{1};
  asio::thread_pool pool;
  App app;
  tcp::acceptor acceptor;
  std::string token;
  std::uint16_t port = 0;
  std::string origin;
};

// The Host a request names must be this machine's loopback, on our port.
bool loopback_host(std::string_view host, std::uint16_t port);

// Compares in constant time, so the token cannot be guessed byte by byte.
bool same_secret(std::string_view a, std::string_view b);

// The token cookie matches and any Origin named is our own.
bool authorized(const ServerState& state, const Request& req);

}  // namespace narrafon
