#include "cli/event_stream.hpp"

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace narrafon {
namespace asio = boost::asio;
using asio::use_awaitable;

namespace {

constexpr std::size_t kMaxQueued = 10000;  // events waiting for one slow stream
constexpr auto kKeepAlive = std::chrono::seconds(15);

}  // namespace

void SseHub::emit(const std::string& name, const json& payload) {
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

void SseHub::add(const std::shared_ptr<SseClient>& c) {
  std::lock_guard lock(mutex_);
  clients_.push_back(c);
}

void SseHub::remove(const std::shared_ptr<SseClient>& c) {
  std::lock_guard lock(mutex_);
  std::erase(clients_, c);
}

asio::awaitable<void> event_stream(boost::beast::tcp_stream& stream, SseHub& hub) {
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

}  // namespace narrafon
