#include "cli/server_state.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "cli/http_text.hpp"

namespace narrafon {
namespace {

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

}  // namespace

ServerState::ServerState(const ServerOptions& options)
    : max_connections(connection_cap()),
      hub(io),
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

ServerState::~ServerState() {
  io.stop();
  // Let running jobs see a cancel request; abandon what has not started.
  generation.close();
  ui.stop();
  ui.join();
  pool.stop();
  pool.join();
}

// A site that points a name of its own at 127.0.0.1 (DNS rebinding) sends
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

bool authorized(const ServerState& state, const Request& req) {
  auto cookie = cookie_value(req[http::field::cookie], "narrafon_token");
  if (!same_secret(cookie, state.token)) return false;
  auto it = req.find(http::field::origin);
  return it == req.end() || it->value() == state.origin;
}

}  // namespace narrafon
