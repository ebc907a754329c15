#pragma once
// The browser server's answers that need no command: plain-text replies
// and refusals, the page's own files, and files from the working folders.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "cli/server_state.hpp"

namespace narrafon {

// The headers every answer carries.
void common_headers(http::response_header<>& h);

http::response<http::string_body> text(const Request& req, http::status status, std::string body);

// One of the page's embedded files; a valid ?token= also sets the cookie
// that every /api route asks for.
http::response<http::string_body> page_file(const ServerState& state, const Request& req,
                                            std::string_view path);

// /api/file: answers the whole request itself; false ends the connection.
asio::awaitable<bool> local_file(const ServerState& state, beast::tcp_stream& stream,
                                 const Request& req);

}  // namespace narrafon
