#include "commands/network.hpp"

#include <libsoup/soup.h>

#include <cctype>
#include <memory>
#include <string_view>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/commands.hpp"

namespace narrafon {
namespace {

namespace asio = boost::asio;

constexpr guint kProbeTimeoutMs = 6000;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

struct ProbeState {
  bool finished = false;
  // Set only when the probed host's own final response head was read: a
  // proxy's answer to CONNECT belongs to another message and never sets it.
  bool head = false;
};

// Blocks for at most about six seconds. libsoup is what the web view already
// uses, so the desktop process loads nothing for it; HTTPS comes from GIO's
// TLS module, loaded on the first secure probe. Proxies are GIO's default
// resolver's: the desktop's settings, else the environment's http_proxy,
// https_proxy and no_proxy.
bool probe_blocking(const std::string& url) {
  // A context of this thread's own: nothing here runs on, or waits for, the
  // window's main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ProbeState state;
  {
    // No cookie jar, no stored credentials, no cache: every probe is a
    // stranger's first request.
    Owned<SoupSession> session(soup_session_new());
    Owned<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url.c_str()));
    if (message) {
      // Any response is the answer, a redirect included: it is not followed.
      soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
      g_signal_connect(message.get(), "got-headers",
                       G_CALLBACK(+[](SoupMessage*, gpointer data) {
                         static_cast<ProbeState*>(data)->head = true;
                       }),
                       &state);
      Owned<GCancellable> cancel(g_cancellable_new());
      GSource* deadline = g_timeout_source_new(kProbeTimeoutMs);
      g_source_set_callback(
          deadline,
          +[](gpointer c) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(c));
            return G_SOURCE_REMOVE;
          },
          cancel.get(), nullptr);
      g_source_attach(deadline, context);
      soup_session_send_async(
          session.get(), message.get(), G_PRIORITY_DEFAULT, cancel.get(),
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The body is never read: dropping the stream drops the connection.
            GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
            if (body) g_object_unref(body);
            static_cast<ProbeState*>(data)->finished = true;
          },
          &state);
      while (!state.finished) g_main_context_iteration(context, TRUE);
      g_source_destroy(deadline);
      g_source_unref(deadline);
      g_signal_handlers_disconnect_by_data(message.get(), &state);
    }
    soup_session_abort(session.get());
  }
  // Whatever the closing connections left queued runs here, before the
  // context goes.
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return state.head;
}

}  // namespace

asio::awaitable<bool> probe_url(std::string url) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [](auto handler, std::string url) {
        // The runtime must not wind down while the answer is pending, so the
        // request counts as work until the answer has been delivered. That
        // claim travels with the answer and is dropped on the runtime's own
        // thread: the detached thread may outlive the runtime and must hold
        // nothing of it by then.
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        std::thread([handler = std::move(handler), work = std::move(work),
                     url = std::move(url)]() mutable {
          bool reachable = probe_blocking(url);
          auto executor = asio::prefer(work, asio::execution::outstanding_work.untracked);
          asio::post(executor, [handler = std::move(handler), work = std::move(work),
                                reachable]() mutable {
            auto release = std::move(work);
            std::move(handler)(reachable);
          });
        }).detach();
      },
      asio::use_awaitable, std::move(url));
}

namespace {

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

std::string probe_url_for_endpoint(const std::string& endpoint) {
  std::string_view rest = endpoint;
  bool tls = true;
  if (rest.starts_with("wss://")) {
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    tls = false;
    rest.remove_prefix(5);
  } else {
    return kProbeUrl;
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // Only a plain host (or [IPv6]) and an optional port make it into the
  // probe's address: no user part, no query, nothing an HTTP client would read
  // as another part of the address.
  std::string host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return kProbeUrl;
    host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return kProbeUrl;
    if (!after.empty()) port = after.substr(1);
    for (char c : host)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return kProbeUrl;
  } else {
    const auto colon = authority.find(':');
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : host)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return kProbeUrl;
  }
  if (host.empty()) return kProbeUrl;
  if (authority.find(':') != std::string_view::npos &&
      (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos))
    return kProbeUrl;
  if (!tls && !loopback_host(host)) return kProbeUrl;
  std::string url = tls ? "https://" : "http://";
  url += authority.starts_with('[') ? "[" + host + "]" : host;
  if (!port.empty()) url += ":" + std::string(port);
  return url + "/";
}

// The banner tells about the service the voices would really come from: a
// setting that points the engine elsewhere moves the probe with it.
asio::awaitable<json> check_connectivity(App&, json) {
  co_return co_await probe_url(probe_url_for_endpoint(configured_speech_endpoint()));
}

}  // namespace narrafon
