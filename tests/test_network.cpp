// The connectivity probe against loopback servers run by the test itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "commands/network.hpp"
#include "support.hpp"

using namespace narrafon;
namespace asio = boost::asio;

namespace {

// A self-signed certificate made for the test; nobody trusts it.
struct SelfSigned {
  SelfSigned() {
    key = EVP_EC_gen("prime256v1");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
  }
  ~SelfSigned() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key;
  X509* cert;
  SSL_CTX* ctx;
};

const char kNotFound[] =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n";

const char kTunnelOpen[] = "HTTP/1.1 200 Connection established\r\n\r\n";

const char kTunnelRefused[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
    "Content-Length: 0\r\n\r\n";

const char kContinueThenSilence[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Answers every connection on 127.0.0.1 in one way until destroyed.
class Server {
 public:
  // Tunnel: a proxy that agrees to CONNECT and then hangs up.
  // TunnelRefused: a proxy that wants credentials before any CONNECT.
  // Redirect: a 302 to `location`. Continue: an interim 100, then nothing.
  enum Mode { NotFound, Silent, TlsNotFound, Tunnel, TunnelRefused, Redirect, Continue };

  explicit Server(Mode mode, std::string location = {}) : mode_(mode), location_(std::move(location)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }

  std::string url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (mode_ == Silent) {
        held_.push_back(c);  // accepted, never answered
        continue;
      }
      if (mode_ != TlsNotFound) {
        read_head([c](char* b, int n) { return static_cast<int>(::read(c, b, n)); });
        const std::string reply = plain_reply();
        ::write(c, reply.data(), reply.size());
        if (mode_ == Continue) {
          held_.push_back(c);  // the final answer never comes
          continue;
        }
      } else {
        SSL* ssl = SSL_new(tls_.ctx);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
          read_head([ssl](char* b, int n) { return SSL_read(ssl, b, n); });
          SSL_write(ssl, kNotFound, sizeof kNotFound - 1);
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
      }
      ::close(c);
    }
  }

  std::string plain_reply() const {
    switch (mode_) {
      case Tunnel: return kTunnelOpen;
      case TunnelRefused: return kTunnelRefused;
      case Continue: return kContinueThenSilence;
      case Redirect:
        return "HTTP/1.1 302 Found\r\nLocation: " + location_ +
               "\r\nSet-Cookie: seen=1\r\nContent-Length: 0\r\n\r\n";
      default: return kNotFound;
    }
  }

  template <typename Read>
  static void read_head(Read read) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = read(buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, n);
    }
  }

  Mode mode_;
  std::string location_;
  SelfSigned tls_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> held_;
};

bool probe(const std::string& url) {
  asio::thread_pool pool(1);
  return asio::co_spawn(pool, probe_url(url), asio::use_future).get();
}

// A port that was free a moment ago and has nobody listening.
std::string closed_port_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

}  // namespace

TEST(Probe, AnyResponseMeansReachable) {
  Server server(Server::NotFound);
  EXPECT_TRUE(probe(server.url()));
}

TEST(Probe, RefusedOrUnparsableMeansUnreachable) {
  EXPECT_FALSE(probe(closed_port_url()));
  EXPECT_FALSE(probe("not a url"));
  EXPECT_FALSE(probe("https://name.that.does.not.exist.invalid/"));
}

TEST(Probe, UntrustedCertificateMeansUnreachable) {
  Server server(Server::TlsNotFound);
  EXPECT_FALSE(probe(server.url("https")));

  // The server itself works: a client that skips verification gets its 404.
  std::string url = server.url("https");
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  SSL_write(ssl, request, sizeof request - 1);
  char reply[64] = {};
  SSL_read(ssl, reply, sizeof reply - 1);
  EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 404");
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
}

TEST(Probe, ProxyAgreeingToConnectIsNotTheServiceAnswering) {
  // Through a proxy, the proxy's own answer to CONNECT comes first; only a
  // response from the host at the tunnel's far end counts.
  Server proxy(Server::Tunnel);
  setenv("https_proxy", proxy.url().c_str(), 1);
  bool reachable = probe("https://speech.example.invalid/");
  unsetenv("https_proxy");
  EXPECT_FALSE(reachable);
}

TEST(Probe, ProxyRefusingTheTunnelIsNotTheServiceAnswering) {
  // The proxy's 407 is a response head, but not the service's.
  Server proxy(Server::TunnelRefused);
  setenv("https_proxy", proxy.url().c_str(), 1);
  bool reachable = probe("https://speech.example.invalid/");
  unsetenv("https_proxy");
  EXPECT_FALSE(reachable);
}

TEST(Probe, RedirectIsAnAnswerAndIsNotFollowed) {
  // Followed, the redirect would lead to a closed port and read as offline.
  Server server(Server::Redirect, closed_port_url());
  EXPECT_TRUE(probe(server.url()));
}

TEST(Probe, InterimResponseAloneIsNoAnswer) {
  // "100 Continue" and then nothing: only a final head counts.
  Server server(Server::Continue);
  EXPECT_FALSE(probe(server.url()));
}

TEST(Probe, SilentServerTimesOutAfterSixSeconds) {
  Server server(Server::Silent);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(server.url()));
  // Not a speed check: only that the time limit, not some other failure,
  // ended the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

TEST(Probe, OverlappingCallsAnswerIndependently) {
  Server found(Server::NotFound);
  Server silent(Server::Silent);
  asio::thread_pool pool(1);  // probes must not hold the pool's only thread
  auto slow = asio::co_spawn(pool, probe_url(silent.url()), asio::use_future);
  auto fast = asio::co_spawn(pool, probe_url(found.url()), asio::use_future);
  EXPECT_EQ(fast.wait_for(std::chrono::seconds(4)), std::future_status::ready);
  EXPECT_TRUE(fast.get());
  EXPECT_FALSE(slow.get());
}

TEST(CheckConnectivity, ProbeAddressFollowsTheEndpointSetting) {
  struct Case {
    const char* endpoint;
    std::string probe;
  } cases[] = {
      {"", kProbeUrl},
      {"wss://speech.example.com/consumer/speech", "https://speech.example.com/"},
      {"wss://speech.example.com:8443/base/", "https://speech.example.com:8443/"},
      {"wss://[::1]:9/x", "https://[::1]:9/"},
      {"ws://127.0.0.1:9/x", "http://127.0.0.1:9/"},
      {"ws://localhost", "http://localhost/"},
      // Plain ws:// only for this machine, as the engine takes it.
      {"ws://speech.example.com/x", kProbeUrl},
      // Not an endpoint the engine would use: the default service.
      {"https://speech.example.com/", kProbeUrl},
      {"wss://user@speech.example.com/", kProbeUrl},
      {"wss://speech.example.com:/x", kProbeUrl},
      {"wss://speech.example.com:123456/x", kProbeUrl},
      {"wss://speech example.com/", kProbeUrl},
      {"wss:///x", kProbeUrl},
      {"not a url", kProbeUrl},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_url_for_endpoint(c.endpoint), c.probe) << c.endpoint;
}

namespace {

// NARRAFON_SPEECH_ENDPOINT for the lifetime of the object (unset for null).
struct EndpointEnv {
  explicit EndpointEnv(const char* value) {
    if (const char* old = std::getenv(kName)) saved = old;
    if (value) ::setenv(kName, value, 1);
    else ::unsetenv(kName);
  }
  ~EndpointEnv() {
    if (saved) ::setenv(kName, saved->c_str(), 1);
    else ::unsetenv(kName);
  }
  static constexpr const char* kName = "NARRAFON_SPEECH_ENDPOINT";
  std::optional<std::string> saved;
};

bool connectivity() {
  narrafon::test::TestApp t;
  Reply r = t.call("check_connectivity");
  EXPECT_TRUE(r.ok) << r.error;
  return r.ok && r.value.is_boolean() && r.value.get<bool>();
}

// "http://127.0.0.1:PORT/" as the speech endpoint the engine would take.
std::string as_endpoint(const std::string& url) {
  return "ws" + url.substr(4) + "consumer/speech/synthesize";
}

}  // namespace

TEST(CheckConnectivity, AsksTheServiceTheEngineIsSetToUse) {
  narrafon::test::IsolatedRoots roots;
  Server service(Server::NotFound);
  {
    EndpointEnv env(as_endpoint(service.url()).c_str());
    EXPECT_TRUE(connectivity());
  }
  {
    EndpointEnv env(as_endpoint(closed_port_url()).c_str());
    EXPECT_FALSE(connectivity());
  }
  // Without the override, engine.json's endpoint counts.
  EndpointEnv env(nullptr);
  narrafon::test::write_file(roots.data / "engine.json",
                             json{{"endpoint", as_endpoint(service.url())}}.dump());
  EXPECT_TRUE(connectivity());
  narrafon::test::write_file(roots.data / "engine.json",
                             json{{"endpoint", as_endpoint(closed_port_url())}}.dump());
  EXPECT_FALSE(connectivity());
}
