#include "commands/network.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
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

constexpr long kProbeTimeoutMs = 6000;

struct HeadState {
  long status = 0;
  bool complete = false;
};

// Called once per header line. At the blank line that ends a final (not
// 1xx) response head the transfer is stopped: the body is never read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* head = static_cast<HeadState*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    auto space = line.find(' ');
    head->status = 0;
    for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      head->status = head->status * 10 + (line[i] - '0');
    return line.size();
  }
  if ((line == "\r\n" || line == "\n") && head->status >= 200) {
    head->complete = true;
    return 0;  // stop here
  }
  return line.size();
}

size_t on_body(char*, size_t, size_t, void*) { return 0; }

// Blocks for at most about six seconds.
bool probe_blocking(const std::string& url) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                           curl_easy_cleanup);
  if (!curl) return false;
  HeadState head;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kProbeTimeoutMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // off the main thread: no alarms
  // Through a proxy, its reply to CONNECT is not the service answering.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_perform(c);
  // Stopping at the head reports a write error; what counts is whether a
  // whole response head arrived.
  return head.complete;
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
  // probe's address: no user part, no query, nothing curl would read as
  // another option.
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
