#include "cli/http_session.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "cli/command_bridge.hpp"
#include "cli/event_stream.hpp"
#include "cli/http_replies.hpp"

namespace narrafon {
using asio::use_awaitable;

namespace {

constexpr std::size_t kMaxOtherBody = 64u << 10;  // nothing but a command call carries a body
constexpr std::size_t kMaxHead = 16u << 10;
// A client gets this long for each request head (and to start the next one
// on a kept-alive connection); a silent one must not hold a descriptor.
constexpr auto kHeadTimeout = std::chrono::seconds(5);
constexpr auto kBodyTimeout = std::chrono::minutes(2);
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kMaxDrain = 1u << 20;

// Writes a refusal; the connection ends after it when the request's body
// was not read (it cannot be skipped safely) or the client asked to close.
asio::awaitable<bool> answer_early(beast::tcp_stream& stream,
                                   http::response<http::string_body> res, bool body_unread) {
  if (body_unread) res.keep_alive(false);
  const bool keep = res.keep_alive();
  co_await http::async_write(stream, res, use_awaitable);
  if (body_unread) {
    // Closing with unread input would reset the connection, and the
    // client could lose the answer: say we are done, then read a little
    // of what is still coming before closing.
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(kDrainTime);
    std::array<char, 8192> sink;
    for (std::size_t drained = 0; drained < kMaxDrain;) {
      auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink),
                                                          asio::as_tuple(use_awaitable));
      if (read_ec) break;
      drained += n;
    }
  }
  co_return keep;
}

}  // namespace

asio::awaitable<void> http_session(ServerState& state, tcp::socket socket) {
  struct Count {
    std::size_t& open;
    ~Count() { --open; }
  } count{state.open_connections};
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHead);
    // The body's limit depends on the route, set once the head is read;
    // until then a declared length must not fail the head itself.
    parser.body_limit(boost::none);
    stream.expires_after(kHeadTimeout);
    boost::system::error_code ec;
    {
      // Listed while waiting for a head: the first to go when the
      // connection cap is reached.
      auto& waiting = state.waiting_for_head;
      struct Listed {
        std::list<beast::tcp_stream*>& list;
        std::list<beast::tcp_stream*>::iterator at;
        ~Listed() { list.erase(at); }
      } listed{waiting, waiting.insert(waiting.end(), &stream)};
      co_await http::async_read_header(stream, buffer, parser,
                                       asio::redirect_error(use_awaitable, ec));
    }
    if (ec == http::error::header_limit) {
      Request unknown;
      unknown.version(11);
      co_await answer_early(stream,
                            text(unknown, http::status::request_header_fields_too_large,
                                 "Request header too large\n"),
                            true);
      break;
    }
    if (ec) break;
    // Judged on the head, before anything else: a request for a foreign
    // name gets nothing from this server, not even the page.
    if (parser.get().count(http::field::host) != 1 ||
        !loopback_host(parser.get()[http::field::host], state.port)) {
      if (!co_await answer_early(stream,
                                 text(parser.get(), http::status::misdirected_request,
                                      "Unknown host\n"),
                                 !parser.is_done()))
        break;
      continue;
    }
    const bool is_invoke = [&] {
      std::string_view t = parser.get().target();
      return t.substr(0, t.find_first_of("?#")) == "/api/invoke";
    }();
    if (is_invoke) {
      std::optional<std::uint64_t> length;
      if (auto n = parser.content_length()) length = *n;
      if (auto refusal = refuse_invoke(state, parser.get(), length)) {
        if (!co_await answer_early(stream, std::move(*refusal), !parser.is_done())) break;
        continue;
      }
    }
    parser.body_limit(is_invoke ? kMaxInvokeBody : kMaxOtherBody);
    stream.expires_after(kBodyTimeout);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec == http::error::body_limit) {
      co_await answer_early(
          stream, text(parser.get(), http::status::payload_too_large, "Request body too large\n"),
          true);
      break;
    }
    if (ec) break;
    stream.expires_never();
    Request req = parser.release();
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find_first_of("?#"));

    if (path == "/api/events") {
      if (req.method() != http::verb::get || !authorized(state, req)) {
        auto res = req.method() != http::verb::get
                       ? text(req, http::status::method_not_allowed, "GET only\n")
                       : text(req, http::status::forbidden, "Forbidden\n");
        co_await http::async_write(stream, res, use_awaitable);
        if (!req.keep_alive()) break;
        continue;
      }
      co_await event_stream(stream, state.hub);
      break;
    }
    if (path == "/api/file") {
      if (!co_await local_file(state, stream, req)) break;
      continue;
    }
    http::response<http::string_body> res;
    if (path == "/api/invoke")
      res = co_await invoke(state, req);
    else if (path.starts_with("/api/"))
      res = text(req, http::status::not_found, "Not found\n");
    else if (req.method() != http::verb::get && req.method() != http::verb::head)
      res = text(req, http::status::method_not_allowed, "GET only\n");
    else
      res = page_file(state, req, path);
    bool keep = res.keep_alive();
    co_await http::async_write(stream, res, use_awaitable);
    if (!keep) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace narrafon
