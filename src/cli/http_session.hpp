#pragma once
// One browser connection: reads requests one after another, judges each on
// its head, and routes it to the page, the command bridge, a local file or
// the event stream.
#include <boost/asio/awaitable.hpp>

#include "cli/server_state.hpp"

namespace narrafon {

// Counted in state.open_connections, which the caller raised for it.
asio::awaitable<void> http_session(ServerState& state, tcp::socket socket);

}  // namespace narrafon
