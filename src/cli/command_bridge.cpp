/*
 * Turns an HTTP request into a core command and its reply into a JSON envelope. refuse_invoke
 * judges the head and yields a refusal or nothing; invoke then parses the body, suspends while
 * async_invoke dispatches the command, and builds the response when the reply arrives.
 */
#include "cli/command_bridge.hpp"

#include <memory>
#include <string>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/http_replies.hpp"
#include "cli/http_text.hpp"

namespace narrafon {
using asio::use_awaitable;

namespace {

template <class Token>
auto async_invoke(ServerState& state, std::string name, json args, Token&& completion) {
  return asio::async_initiate<Token, void(Reply)>(
      [&state](auto handler, std::string name, json args) {
        // The handler may be movable only, while done is copied into the posted lambda, so both
        // copies share it through a pointer.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto ex = asio::get_associated_executor(*h, state.io.get_executor());
        auto done = [h, ex](Reply r) {
          // Posting resumes the handler on its own executor, whichever thread the command called
          // done from.
          asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
        };
        const CommandEntry* entry = find_command(name);
        // Commands marked ui run on state.ui; the others, and unknown names, go to dispatch on the
        // calling thread.
        if (entry && entry->ui)
          asio::post(state.ui, [&state, name, args, done]() mutable {
            dispatch(state.app, name, std::move(args), done);
          });
        else
          dispatch(state.app, name, std::move(args), done);
      },
      completion, std::move(name), std::move(args));
}

}  // namespace

std::optional<http::response<http::string_body>> refuse_invoke(
    const ServerState& state, const Request& req, std::optional<std::uint64_t> length) {
  if (req.method() != http::verb::post)
    return text(req, http::status::method_not_allowed, "POST only\n");
  if (!authorized(state, req)) return text(req, http::status::forbidden, "Forbidden\n");
  // A cross-site form can only send form and plain-text types.
  if (!is_json_type(req[http::field::content_type]))
    return text(req, http::status::unsupported_media_type, "application/json only\n");
  // Exactly kMaxInvokeBody bytes still pass, and so does a request with no declared length.
  if (length && *length > kMaxInvokeBody)
    return text(req, http::status::payload_too_large, "Request body too large\n");
  return std::nullopt;
}

asio::awaitable<http::response<http::string_body>> invoke(ServerState& state, const Request& req) {
  std::string why;
  json body = parse_json(req.body(), why);
  // Text that is not JSON is no object either, so it ends here too.
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
    co_return text(req, http::status::bad_request, "expected {\"cmd\": string, \"args\": object}\n");
  json args = body.contains("args") ? body["args"] : json::object();
  // req is read again after this suspension, so the caller must keep it alive until the coroutine
  // finishes.
  Reply reply =
      co_await async_invoke(state, body["cmd"].get<std::string>(), std::move(args), use_awaitable);
  // A failed command is still answered with status 200; the page learns of it from ok.
  json envelope = reply.ok ? json{{"ok", true}, {"value", std::move(reply.value)}}
                           : json{{"ok", false}, {"error", reply.error}};
  http::response<http::string_body> res{http::status::ok, req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  // Sets Content-Length from the body, so it has to follow the assignment above.
  res.prepare_payload();
  co_return res;
}

}  // namespace narrafon
