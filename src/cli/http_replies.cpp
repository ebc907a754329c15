/*
 * Builds the browser server's direct answers and, for local files, sends them too. The text and
 * page replies are complete string responses that the caller writes, while local_file writes its
 * own head and then streams the file in chunks, so a large file is never held in memory whole. All
 * of them start from the same common headers and carry over the request's keep-alive wish. In
 * local_file the order matters: every refusal has to come before the success head is written,
 * because after that the only way to report trouble is to end the connection.
 */
#include "cli/http_replies.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include "assets.hpp"
#include "base/file_bytes.hpp"
#include "cli/http_text.hpp"
#include "platform/file_scope.hpp"

namespace narrafon {
using asio::use_awaitable;

namespace {

constexpr std::size_t kFileChunk = 64u << 10;

}  // namespace

void common_headers(http::response_header<>& h) {
  h.set(http::field::server, "narrafon");
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Referrer-Policy", "no-referrer");
}

// The payload is prepared last because it takes the Content-Length from the body. Callers may
// still add headers to the result, as the range refusal below does.
http::response<http::string_body> text(const Request& req, http::status status, std::string body) {
  http::response<http::string_body> res{status, req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

http::response<http::string_body> page_file(const ServerState& state, const Request& req,
                                            std::string_view path) {
  const Asset& asset = page_asset(path);
  http::response<http::string_body> res{http::status::ok, req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, asset.mime);
  res.set("Content-Security-Policy", page_csp(state.origin));
  // Bundles carry a content hash in their names; index.html must be
  // asked for again so a rebuilt page is picked up.
  bool hashed = asset.path == path && path.starts_with("/assets/");
  // The long lifetime needs the asset's own path to equal the requested one, so an asset returned
  // under a different path is not cached as immutable for a year.
  res.set(http::field::cache_control, hashed ? "max-age=31536000, immutable" : "no-cache");
  if (auto t = query_param(req.target(), "token"); t && same_secret(*t, state.token))
    res.set(http::field::set_cookie,
            "narrafon_token=" + state.token + "; HttpOnly; SameSite=Strict; Path=/");
  res.keep_alive(req.keep_alive());
  // HEAD states the size a GET would have without carrying the data. Preparing the payload here
  // would count the empty body and announce 0.
  if (req.method() == http::verb::head) {
    res.content_length(asset.data.size());
  } else {
    res.body().assign(asset.data);
    res.prepare_payload();
  }
  return res;
}

asio::awaitable<bool> local_file(const ServerState& state, beast::tcp_stream& stream,
                                 const Request& req) {
  // A coroutine that captures by reference: each use awaits it at once, while stream, req and the
  // lambda itself are still alive in this frame.
  auto refuse = [&](http::status s, std::string body) -> asio::awaitable<bool> {
    auto res = text(req, s, std::move(body));
    co_await http::async_write(stream, res, use_awaitable);
    co_return req.keep_alive();
  };
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    co_return co_await refuse(http::status::method_not_allowed, "GET only\n");
  // Asked before the path is even read, so an unauthorized request gets the same answer whether or
  // not the file exists.
  if (!authorized(state, req)) co_return co_await refuse(http::status::forbidden, "Forbidden\n");
  auto path = query_param(req.target(), "path");
  if (!path) co_return co_await refuse(http::status::bad_request, "path missing or badly encoded\n");
  ScopedFile file = resolve_scoped_file(*path);
  if (file.status != 200)
    co_return co_await refuse(static_cast<http::status>(file.status),
                              file.status == 403 ? "Forbidden\n" : "Not found\n");
  bool unsatisfiable = false;
  auto range = parse_range(req[http::field::range], file.size, unsatisfiable);
  if (unsatisfiable) {
    auto res = text(req, http::status::range_not_satisfiable, "");
    res.set(http::field::content_range, "bytes */" + std::to_string(file.size));
    co_await http::async_write(stream, res, use_awaitable);
    co_return req.keep_alive();
  }
  // Opened as a regular file only: were the checked file swapped for a
  // FIFO meanwhile, opening it could hold the server's one thread.
  std::string why;
  // Owns the descriptor, so it is closed at each co_return below and also when a write throws
  // because the browser went away.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } in{open_regular_file(file.path, why)};
  if (in.fd < 0) co_return co_await refuse(http::status::not_found, "Not found\n");
  std::uint64_t first = range ? range->first : 0;
  // Both ends are inclusive, hence the + 1: 100-199 of a 1000-byte file is 100 bytes, sent as
  // "bytes 100-199/1000". An empty file gives 0 and skips the loop.
  std::uint64_t length = range ? range->last - range->first + 1 : file.size;

  http::response<http::empty_body> res{range ? http::status::partial_content : http::status::ok,
                                       req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, file.mime);
  // An HTML or SVG file in a working folder must not run as a page of
  // this origin, with its access to the bridge.
  res.set("Content-Security-Policy", kLocalFilePolicy);
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::cache_control, "no-store");
  if (range)
    res.set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                            std::to_string(range->last) + "/" +
                                            std::to_string(file.size));
  res.keep_alive(req.keep_alive());
  res.content_length(length);
  // Only the head goes through the serializer; the body type is empty because the bytes are
  // written by hand below. It refers to res, which must outlive it.
  http::response_serializer<http::empty_body> sr{res};
  co_await http::async_write_header(stream, sr, use_awaitable);
  if (req.method() == http::verb::head) co_return req.keep_alive();

  std::vector<char> chunk(kFileChunk);
  std::uint64_t at = first;
  while (length > 0) {
    // Never asks for more than is still owed, so a file that grew meanwhile does not overrun the
    // Content-Length. 150000 bytes go out as 65536, 65536 and 18928.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
    // Reads at an explicit offset, so a short read simply continues from at on the next round.
    ssize_t got = ::pread(in.fd, chunk.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // The file shrank under us: the promised length cannot be kept.
    if (got <= 0) co_return false;
    at += static_cast<std::uint64_t>(got);
    co_await asio::async_write(stream, asio::buffer(chunk.data(), static_cast<std::size_t>(got)),
                               use_awaitable);
    length -= static_cast<std::uint64_t>(got);
  }
  co_return req.keep_alive();
}

}  // namespace narrafon
