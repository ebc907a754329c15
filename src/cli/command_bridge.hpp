#pragma once
// /api/invoke: the page's command calls, run as the desktop runs them.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "cli/server_state.hpp"

namespace narrafon {

inline constexpr std::size_t kMaxInvokeBody = 64u << 20;  // a long script is a few MB

// What can be judged on the head alone is judged before any body byte is
// read, so a request without the token costs no memory.
std::optional<http::response<http::string_body>> refuse_invoke(
    const ServerState& state, const Request& req, std::optional<std::uint64_t> length);

// Runs the command the body names and answers with its JSON envelope.
asio::awaitable<http::response<http::string_body>> invoke(ServerState& state, const Request& req);

}  // namespace narrafon
