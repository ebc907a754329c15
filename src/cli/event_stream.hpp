#pragma once
// The server-sent event stream the page listens on (/api/events): every
// event a command emits reaches every connected browser.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "lib.hpp"

namespace narrafon {

// One browser's event stream. The queue is filled from any thread; the
// timer is only touched on the network thread.
struct SseClient {
  explicit SseClient(boost::asio::any_io_executor ex) : wake(ex) {}
  std::mutex mutex;
  std::deque<std::string> queue;
  bool overflow = false;
  boost::asio::steady_timer wake;
};

// Fans every event out to every stream without waiting for any of them: the
// emitting job only appends to queues.
class SseHub final : public EventSink {
 public:
  explicit SseHub(boost::asio::io_context& io) : io_(io) {}

  void emit(const std::string& name, const json& payload) override;
  void add(const std::shared_ptr<SseClient>& c);
  void remove(const std::shared_ptr<SseClient>& c);

 private:
  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<SseClient>> clients_;
};

// Writes the stream's head, then the hub's events as they come, until the
// browser goes away or the server stops.
boost::asio::awaitable<void> event_stream(boost::beast::tcp_stream& stream, SseHub& hub);

}  // namespace narrafon
