#pragma once
// The browser server's accept loop on 127.0.0.1.
#include <boost/asio/awaitable.hpp>

#include "cli/server_state.hpp"

namespace narrafon {

// Accepts until the acceptor closes, one session a connection.
asio::awaitable<void> http_listener(ServerState& state);

}  // namespace narrafon
