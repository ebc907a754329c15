#include "cli/http_listener.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/http_session.hpp"

namespace narrafon {
using asio::use_awaitable;

namespace {

constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

}  // namespace

// Survives every accept failure: out of descriptors (EMFILE), the kernel
// short of memory... it waits a moment and goes on. At the connection cap
// it stops accepting until a connection ends; new clients wait in the
// listen queue meanwhile.
asio::awaitable<void> http_listener(ServerState& state) {
  asio::steady_timer pause(state.io);
  for (;;) {
    if (state.open_connections >= state.max_connections) {
      // Make room by closing the connection that has waited longest for
      // a request head (an idle keep-alive one, or one that never sends).
      bool evicted = false;
      for (auto*& waiting : state.waiting_for_head)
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
    auto [ec, socket] = co_await state.acceptor.async_accept(asio::as_tuple(use_awaitable));
    if (ec == asio::error::operation_aborted || !state.acceptor.is_open()) co_return;
    if (ec) {
      pause.expires_after(kAcceptRetry);
      co_await pause.async_wait(asio::as_tuple(use_awaitable));
      continue;
    }
    ++state.open_connections;
    asio::co_spawn(state.io, http_session(state, std::move(socket)), [](std::exception_ptr) {
      // A broken connection ends only itself.
    });
  }
}

}  // namespace narrafon
