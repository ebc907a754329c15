#include "cli/server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <deque>
#include <list>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "assets.hpp"
#include "cli/http_text.hpp"
#include "base/file_bytes.hpp"
#include "platform/file_scope.hpp"

namespace narrafon {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

constexpr std::size_t kMaxBody = 64u << 20;     // a long script is a few MB
constexpr std::size_t kMaxOtherBody = 64u << 10;  // nothing else carries a body
constexpr std::size_t kMaxHead = 16u << 10;
constexpr std::size_t kMaxQueued = 10000;       // events waiting for one slow stream
constexpr auto kKeepAlive = std::chrono::seconds(15);
// A client gets this long for each request head (and to start the next one
// on a kept-alive connection); a silent one must not hold a descriptor.
constexpr auto kHeadTimeout = std::chrono::seconds(5);
constexpr auto kBodyTimeout = std::chrono::minutes(2);
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kMaxDrain = 1u << 20;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::size_t kFileChunk = 64u << 10;

// Connections are capped below the descriptor limit: the rest stay free for
// engine runs (three pipes each) and the commands' own files.
std::size_t connection_cap() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 4096;
  const rlim_t reserve = std::max<rlim_t>(32, lim.rlim_cur / 8);
  return lim.rlim_cur > 2 * reserve ? static_cast<std::size_t>(lim.rlim_cur - reserve)
                                    : static_cast<std::size_t>(lim.rlim_cur / 2);
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random source for the access token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The Host a request names must be this machine's loopback, on our port:
// a site that points a name of its own at 127.0.0.1 (DNS rebinding) sends
// that name, and must not reach the page or its token.
bool loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && !host.ends_with(']')) {
    if (host.substr(colon + 1) != std::to_string(port)) return false;
    name = host.substr(0, colon);
  } else if (port != 80) {
    return false;  // no port named: the default, which is not ours
  }
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::string folded(name.size(), '\0');
  std::transform(name.begin(), name.end(), folded.begin(), lower);
  return folded == "localhost" || folded == "127.0.0.1" || folded == "[::1]";
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One browser's event stream. The queue is filled from any thread; the
// timer is only touched on the network thread.
struct SseClient {
  explicit SseClient(asio::any_io_executor ex) : wake(ex) {}
  std::mutex mutex;
  std::deque<std::string> queue;
  bool overflow = false;
  asio::steady_timer wake;
};

// Fans every event out to every stream without waiting for any of them: the
// emitting job only appends to queues.
class SseHub final : public EventSink {
 public:
  explicit SseHub(asio::io_context& io) : io_(io) {}

  void emit(const std::string& name, const json& payload) override {
    json event = {{"event", name}, {"payload", payload}};
    std::string message =
        "data: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
    std::vector<std::shared_ptr<SseClient>> targets;
    {
      std::lock_guard lock(mutex_);
      targets = clients_;
    }
    for (auto& c : targets) {
      {
        std::lock_guard lock(c->mutex);
        // A stream that stopped reading is dropped rather than growing
        // without bound; EventSource reconnects by itself.
        if (c->queue.size() >= kMaxQueued)
          c->overflow = true;
        else
          c->queue.push_back(message);
      }
      asio::post(io_, [c] { c->wake.cancel(); });
    }
  }

  void add(const std::shared_ptr<SseClient>& c) {
    std::lock_guard lock(mutex_);
    clients_.push_back(c);
  }
  void remove(const std::shared_ptr<SseClient>& c) {
    std::lock_guard lock(mutex_);
    std::erase(clients_, c);
  }

 private:
  asio::io_context& io_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<SseClient>> clients_;
};

using Request = http::request<http::string_body>;

}  // namespace

struct WebServer::Impl {
  explicit Impl(const ServerOptions& options)
      : hub(io),
        pool(options.task_threads),
        app{hub, generation, pool.get_executor(), options.engine},
        acceptor(io),
        token(random_token()) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    origin = "http://127.0.0.1:" + std::to_string(port);
  }

  ~Impl() {
    io.stop();
    // Let running jobs see a cancel request; abandon what has not started.
    generation.close();
    ui.stop();
    ui.join();
    pool.stop();
    pool.join();
  }

  // Only touched on the network thread. Declared before the network
  // context, which destroys suspended sessions, and they leave these.
  std::size_t open_connections = 0;
  std::list<beast::tcp_stream*> waiting_for_head;  // null once closed for room
  const std::size_t max_connections = connection_cap();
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

  // -- the bridge ----------------------------------------------------------

  template <class Token>
  auto async_invoke(std::string name, json args, Token&& completion) {
    return asio::async_initiate<Token, void(Reply)>(
        [this](auto handler, std::string name, json args) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto ex = asio::get_associated_executor(*h, io.get_executor());
          auto done = [h, ex](Reply r) {
            asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
          };
          const CommandEntry* entry = find_command(name);
          if (entry && entry->ui)
            asio::post(ui, [this, name, args, done]() mutable {
              dispatch(app, name, std::move(args), done);
            });
          else
            dispatch(app, name, std::move(args), done);
        },
        completion, std::move(name), std::move(args));
  }

  bool authorized(const Request& req) const {
    auto cookie = cookie_value(req[http::field::cookie], "narrafon_token");
    if (!same_secret(cookie, token)) return false;
    auto it = req.find(http::field::origin);
    return it == req.end() || it->value() == origin;
  }

  // -- answers -------------------------------------------------------------

  static void common_headers(http::response_header<>& h) {
    h.set(http::field::server, "narrafon");
    h.set("X-Content-Type-Options", "nosniff");
    h.set("Referrer-Policy", "no-referrer");
  }

  static http::response<http::string_body> text(const Request& req, http::status status,
                                                std::string body) {
    http::response<http::string_body> res{status, req.version()};
    common_headers(res.base());
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  http::response<http::string_body> page_file(const Request& req, std::string_view path) {
    const Asset& asset = page_asset(path);
    http::response<http::string_body> res{http::status::ok, req.version()};
    common_headers(res.base());
    res.set(http::field::content_type, asset.mime);
    res.set("Content-Security-Policy", page_csp(origin));
    // Bundles carry a content hash in their names; index.html must be
    // asked for again so a rebuilt page is picked up.
    bool hashed = asset.path == path && path.starts_with("/assets/");
    res.set(http::field::cache_control, hashed ? "max-age=31536000, immutable" : "no-cache");
    if (auto t = query_param(req.target(), "token"); t && same_secret(*t, token))
      res.set(http::field::set_cookie,
              "narrafon_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.content_length(asset.data.size());
    } else {
      res.body().assign(asset.data);
      res.prepare_payload();
    }
    return res;
  }

  // What can be judged on the head alone is judged before any body byte is
  // read, so a request without the token costs no memory.
  std::optional<http::response<http::string_body>> refuse_invoke(
      const Request& req, std::optional<std::uint64_t> length) const {
    if (req.method() != http::verb::post)
      return text(req, http::status::method_not_allowed, "POST only\n");
    if (!authorized(req)) return text(req, http::status::forbidden, "Forbidden\n");
    // A cross-site form can only send form and plain-text types.
    if (!is_json_type(req[http::field::content_type]))
      return text(req, http::status::unsupported_media_type, "application/json only\n");
    if (length && *length > kMaxBody)
      return text(req, http::status::payload_too_large, "Request body too large\n");
    return std::nullopt;
  }

  asio::awaitable<http::response<http::string_body>> invoke(const Request& req) {
    std::string why;
    json body = parse_json(req.body(), why);
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
      co_return text(req, http::status::bad_request, "expected {\"cmd\": string, \"args\": object}\n");
    json args = body.contains("args") ? body["args"] : json::object();
    Reply reply = co_await async_invoke(body["cmd"].get<std::string>(), std::move(args), use_awaitable);
    json envelope = reply.ok ? json{{"ok", true}, {"value", std::move(reply.value)}}
                             : json{{"ok", false}, {"error", reply.error}};
    http::response<http::string_body> res{http::status::ok, req.version()};
    common_headers(res.base());
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    res.prepare_payload();
    co_return res;
  }

  // Streams until the browser goes away or the server stops.
  asio::awaitable<void> events_stream(beast::tcp_stream& stream) {
    auto client = std::make_shared<SseClient>(stream.get_executor());
    hub.add(client);
    struct Leave {
      SseHub& hub;
      std::shared_ptr<SseClient> c;
      ~Leave() { hub.remove(c); }
    } leave{hub, client};

    // No length and no chunking: the body runs until the connection closes.
    std::string batch =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n\r\n: connected\n\n";
    for (;;) {
      if (!batch.empty()) co_await asio::async_write(stream, asio::buffer(batch), use_awaitable);
      batch.clear();
      {
        std::lock_guard lock(client->mutex);
        if (client->overflow) co_return;
        while (!client->queue.empty()) {
          batch += client->queue.front();
          client->queue.pop_front();
        }
      }
      if (!batch.empty()) continue;
      client->wake.expires_after(kKeepAlive);
      boost::system::error_code ec;
      co_await client->wake.async_wait(asio::redirect_error(use_awaitable, ec));
      // Woken early means events arrived; a full wait sends a comment so a
      // vanished browser is noticed.
      if (!ec) batch = ": keep-alive\n\n";
    }
  }

  // Answers the whole request itself; false ends the connection.
  asio::awaitable<bool> local_file(beast::tcp_stream& stream, const Request& req) {
    auto refuse = [&](http::status s, std::string body) -> asio::awaitable<bool> {
      auto res = text(req, s, std::move(body));
      co_await http::async_write(stream, res, use_awaitable);
      co_return req.keep_alive();
    };
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      co_return co_await refuse(http::status::method_not_allowed, "GET only\n");
    if (!authorized(req)) co_return co_await refuse(http::status::forbidden, "Forbidden\n");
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
    struct Fd {
      int fd;
      ~Fd() {
        if (fd >= 0) ::close(fd);
      }
    } in{open_regular_file(file.path, why)};
    if (in.fd < 0) co_return co_await refuse(http::status::not_found, "Not found\n");
    std::uint64_t first = range ? range->first : 0;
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
    http::response_serializer<http::empty_body> sr{res};
    co_await http::async_write_header(stream, sr, use_awaitable);
    if (req.method() == http::verb::head) co_return req.keep_alive();

    std::vector<char> chunk(kFileChunk);
    std::uint64_t at = first;
    while (length > 0) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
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

  asio::awaitable<void> session(tcp::socket socket) {
    struct Count {
      std::size_t& open;
      ~Count() { --open; }
    } count{open_connections};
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
        struct Listed {
          std::list<beast::tcp_stream*>& list;
          std::list<beast::tcp_stream*>::iterator at;
          ~Listed() { list.erase(at); }
        } listed{waiting_for_head, waiting_for_head.insert(waiting_for_head.end(), &stream)};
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
          !loopback_host(parser.get()[http::field::host], port)) {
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
        if (auto refusal = refuse_invoke(parser.get(), length)) {
          if (!co_await answer_early(stream, std::move(*refusal), !parser.is_done())) break;
          continue;
        }
      }
      parser.body_limit(is_invoke ? kMaxBody : kMaxOtherBody);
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
        if (req.method() != http::verb::get || !authorized(req)) {
          auto res = req.method() != http::verb::get
                         ? text(req, http::status::method_not_allowed, "GET only\n")
                         : text(req, http::status::forbidden, "Forbidden\n");
          co_await http::async_write(stream, res, use_awaitable);
          if (!req.keep_alive()) break;
          continue;
        }
        co_await events_stream(stream);
        break;
      }
      if (path == "/api/file") {
        if (!co_await local_file(stream, req)) break;
        continue;
      }
      http::response<http::string_body> res;
      if (path == "/api/invoke")
        res = co_await invoke(req);
      else if (path.starts_with("/api/"))
        res = text(req, http::status::not_found, "Not found\n");
      else if (req.method() != http::verb::get && req.method() != http::verb::head)
        res = text(req, http::status::method_not_allowed, "GET only\n");
      else
        res = page_file(req, path);
      bool keep = res.keep_alive();
      co_await http::async_write(stream, res, use_awaitable);
      if (!keep) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Survives every accept failure: out of descriptors (EMFILE), the kernel
  // short of memory... it waits a moment and goes on. At the connection cap
  // it stops accepting until a connection ends; new clients wait in the
  // listen queue meanwhile.
  asio::awaitable<void> accept_loop() {
    asio::steady_timer pause(io);
    for (;;) {
      if (open_connections >= max_connections) {
        // Make room by closing the connection that has waited longest for
        // a request head (an idle keep-alive one, or one that never sends).
        bool evicted = false;
        for (auto*& waiting : waiting_for_head)
          if (waiting) {
            boost::system::error_code ignored;
            waiting->socket().close(ignored);
            waiting = nullptr;
            evicted = true;
            break;
          }
        pause.expires_after(evicted ? std::chrono::milliseconds(1) : std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::as_tuple(use_awaitable));
        continue;
      }
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        pause.expires_after(kAcceptRetry);
        co_await pause.async_wait(asio::as_tuple(use_awaitable));
        continue;
      }
      ++open_connections;
      asio::co_spawn(io, session(std::move(socket)), [](std::exception_ptr) {
        // A broken connection ends only itself.
      });
    }
  }
};

WebServer::WebServer(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {}
WebServer::~WebServer() = default;

std::uint16_t WebServer::port() const { return impl_->port; }
const std::string& WebServer::token() const { return impl_->token; }
std::string WebServer::origin() const { return impl_->origin; }
std::string WebServer::address() const { return impl_->origin + "/?token=" + impl_->token; }
EventSink& WebServer::events() { return impl_->hub; }

void WebServer::run() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), [](std::exception_ptr) {});
  impl_->io.run();
}

void WebServer::stop() { impl_->io.stop(); }

}  // namespace narrafon
