#include "online_voice.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "online_protocol.hpp"

namespace engine {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

// Bytes taken from the connection at a time while a message comes in, so
// that its size is judged here before the message is whole.
constexpr std::size_t kReadStep = 64 << 10;

std::string status_message(unsigned status) {
  const std::string code = "(HTTP " + std::to_string(status) + ")";
  if (status == 403) return "The online voice service refused the request " + code + ".";
  if (status == 429) return "The online voice service is receiving too many requests " + code + "; try again later.";
  if (status >= 500) return "The online voice service is failing " + code + "; try again later.";
  return "The online voice service answered with an error " + code + ".";
}

// The deadlines of one exchange: connecting, the request, and the time
// left for the whole text, whichever ends first. When one passes, the
// socket is closed, which ends every operation that waits on it.
struct Watch {
  asio::steady_timer connect_timer;
  asio::steady_timer request_timer;
  bool connect_expired = false;
  bool request_expired = false;
  bool whole_text_limit = false;  // the request timer stands for the whole text's limit
  std::function<void()> stop;

  Watch(asio::io_context& ioc, const EngineSettings& s, Clock::time_point text_deadline,
        std::function<void()> stop_)
      : connect_timer(ioc), request_timer(ioc), stop(std::move(stop_)) {
    connect_timer.expires_after(std::chrono::seconds(s.connect_timeout_s));
    const Clock::time_point request_deadline = Clock::now() + std::chrono::seconds(s.request_timeout_s);
    whole_text_limit = text_deadline < request_deadline;
    request_timer.expires_at(std::min(request_deadline, text_deadline));
    connect_timer.async_wait([this](beast::error_code ec) {
      if (!ec) { connect_expired = true; stop(); }
    });
    request_timer.async_wait([this](beast::error_code ec) {
      if (!ec) { request_expired = true; stop(); }
    });
  }
  void connected() { connect_timer.cancel(); }
  ~Watch() {
    connect_timer.cancel();
    request_timer.cancel();
  }
};

std::string whole_text_late(const EngineSettings& s) {
  return "The online voice service did not finish this text within " + std::to_string(s.piece_timeout_s) +
         " seconds.";
}

// What to say when the request timer ended the wait; `what` completes
// "did not ... within N seconds." for a single request.
std::string late_message(const Watch& watch, const EngineSettings& s, const std::string& what) {
  if (watch.whole_text_limit) return whole_text_late(s);
  return "The online voice service did not " + what + " within " + std::to_string(s.request_timeout_s) +
         " seconds.";
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string host_header(const Endpoint& e) {
  std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  if (e.port != (e.tls ? "443" : "80")) host += ":" + e.port;
  return host;
}

// Turns a failure before any answer into a readable message.
[[noreturn]] void throw_unreachable(const Watch& watch, const beast::error_code& ec, const EngineSettings& s,
                                    const char* stage, long verify_result = X509_V_OK) {
  if (watch.connect_expired)
    throw ServiceError("The online voice service cannot be reached: no connection within " +
                           std::to_string(s.connect_timeout_s) + " seconds.",
                       true);
  if (watch.request_expired) throw ServiceError(late_message(watch, s, "answer"), false);
  if (std::string_view(stage) == "tls") {
    if (verify_result == X509_V_ERR_HOSTNAME_MISMATCH || verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH)
      throw ServiceError("The online voice service cannot be reached securely: its certificate is for another host.",
                         true);
    if (verify_result != X509_V_OK)
      throw ServiceError("The online voice service cannot be reached securely: its certificate is not trusted (" +
                             std::string(X509_verify_cert_error_string(verify_result)) + ").",
                         true);
    throw ServiceError("The online voice service cannot be reached securely (" + ec.message() + ").", true);
  }
  if (std::string_view(stage) == "resolve")
    throw ServiceError("The online voice service cannot be reached: its host name is unknown (" + ec.message() + ").",
                       true);
  throw ServiceError("The online voice service cannot be reached (" + ec.message() + ").", true);
}

// Resolves, connects and, for TLS, shakes hands with certificate and host
// name checks. Sets up `Stream`'s lowest layer and TLS layer as needed.
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

tcp::socket& lowest_socket(beast::tcp_stream& s) { return s.socket(); }
tcp::socket& lowest_socket(TlsStream& s) { return beast::get_lowest_layer(s).socket(); }

template <class Stream>
asio::awaitable<void> open_transport(Stream& stream, const Endpoint& e, Watch& watch, const EngineSettings& s) {
  tcp::socket& socket_layer = lowest_socket(stream);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto results = co_await resolver.async_resolve(e.host, e.port, asio::as_tuple(use_awaitable));
  if (std::get<0>(results)) throw_unreachable(watch, std::get<0>(results), s, "resolve");
  if (watch.connect_expired) throw_unreachable(watch, asio::error::timed_out, s, "connect");
  auto [connect_error, endpoint] =
      co_await asio::async_connect(socket_layer, std::get<1>(results), asio::as_tuple(use_awaitable));
  (void)endpoint;
  if (connect_error) throw_unreachable(watch, connect_error, s, "connect");
  socket_layer.set_option(tcp::no_delay(true));
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    SSL* native = stream.native_handle();
    // OpenSSL's own name check, so that a mismatch is reported as one.
    if (is_ip_literal(e.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), e.host.c_str());
    } else {
      SSL_set_tlsext_host_name(native, e.host.c_str());
      SSL_set1_host(native, e.host.c_str());
    }
    static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(native, kAlpn, sizeof kAlpn);
    stream.set_verify_mode(ssl::verify_peer);
    auto [tls_error] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(use_awaitable));
    if (tls_error) throw_unreachable(watch, tls_error, s, "tls", SSL_get_verify_result(native));
  }
}

ssl::context make_tls_context() {
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  return ctx;
}

// One request over a connected (and, for TLS, secured) stream.
template <class Next>
asio::awaitable<Answer> exchange(websocket::stream<Next>& ws, const Endpoint& e, const EngineSettings& s,
                                 const OnlineRequest& request, const std::string& piece,
                                 std::int64_t clock_offset_s, Watch& watch,
                                 std::optional<std::string>& date_header) {
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string target = e.path + "/edge/v1?TrustedClientToken=" + percent_encode(s.token) +
                             "&Sec-MS-GEC=" + sec_ms_gec(now_s + clock_offset_s, s.token) +
                             "&Sec-MS-GEC-Version=" + percent_encode(s.version) +
                             "&ConnectionId=" + random_hex_id();
  ws.set_option(websocket::stream_base::decorator([&s](websocket::request_type& req) {
    req.set(http::field::user_agent, s.user_agent);
    req.set(http::field::origin, s.origin);
    req.set(http::field::pragma, "no-cache");
    req.set(http::field::cache_control, "no-cache");
    req.set(http::field::accept_language, "en-US,en;q=0.9");
  }));
  // The size of each message is judged below as it arrives, the same way
  // over TLS and plain connections; Beast's own limit would end the
  // connection with a close handshake whose outcome differs between them.
  ws.read_message_max(0);

  websocket::response_type response;
  auto [handshake_error] = co_await ws.async_handshake(response, host_header(e), target, asio::as_tuple(use_awaitable));
  if (handshake_error == websocket::error::upgrade_declined) {
    if (auto date = response.find(http::field::date); date != response.end())
      date_header = std::string(date->value());
    throw ServiceError(status_message(response.result_int()), false);
  }
  if (handshake_error) {
    if (watch.connect_expired || watch.request_expired) throw_unreachable(watch, handshake_error, s, "handshake");
    throw ServiceError("The online voice service closed the connection without answering (" +
                           handshake_error.message() + ").",
                       false);
  }
  watch.connected();

  const std::string timestamp = timestamp_now();
  ws.text(true);
  auto [config_error, n1] = co_await ws.async_write(asio::buffer(speech_config_message(timestamp)),
                                                    asio::as_tuple(use_awaitable));
  (void)n1;
  std::string ssml = ssml_message(random_hex_id(), timestamp, request.voice, request.rate, request.pitch,
                                  request.volume, piece);
  beast::error_code write_error = config_error;
  if (!write_error) {
    auto [ssml_error, n2] = co_await ws.async_write(asio::buffer(ssml), asio::as_tuple(use_awaitable));
    (void)n2;
    write_error = ssml_error;
  }

  auto fail_read = [&](const beast::error_code&) -> ServiceError {
    if (watch.request_expired) return ServiceError(late_message(watch, s, "finish"), false);
    return ServiceError("The online voice service closed the connection before the audio was complete.", false);
  };
  if (write_error) throw fail_read(write_error);

  Answer answer;
  answer.sent_bytes = piece.size();
  beast::flat_buffer buffer;
  while (!answer.ended) {
    buffer.clear();
    do {
      auto [read_error, n] = co_await ws.async_read_some(buffer, kReadStep, asio::as_tuple(use_awaitable));
      (void)n;
      if (read_error) throw fail_read(read_error);
      if (buffer.size() > kMaxMessageBytes)
        throw ServiceError("The online voice service sent a message larger than 1 MB.", false);
    } while (!ws.is_message_done());
    take_message(answer, {static_cast<const char*>(buffer.data().data()), buffer.size()}, ws.got_text());
  }
  finish_answer(answer, request.voice);
  // The audio is complete; a polite close would only cost a round trip.
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
  co_return answer;
}

// Runs `body` on a fresh io_context and hands back its result or exception.
template <class T, class F>
T run_blocking(F body) {
  asio::io_context ioc;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(ioc, body(ioc), [&](std::exception_ptr e, T value) {
    if (e) failure = e;
    else result = std::move(value);
  });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

Answer speak_piece(const EngineSettings& s, const Endpoint& e, const OnlineRequest& request,
                   const std::string& piece, std::int64_t& clock_offset_s, Clock::time_point text_deadline) {
  for (int attempt = 0;; ++attempt) {
    if (Clock::now() >= text_deadline) throw ServiceError(whole_text_late(s), false);
    std::optional<std::string> date_header;
    try {
      return run_blocking<Answer>([&](asio::io_context& ioc) -> asio::awaitable<Answer> {
        if (e.tls) {
          ssl::context ctx = make_tls_context();
          websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, ctx);
          Watch watch(ioc, s, text_deadline, [&ws] {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
          });
          co_await open_transport(ws.next_layer(), e, watch, s);
          co_return co_await exchange(ws, e, s, request, piece, clock_offset_s, watch, date_header);
        }
        websocket::stream<beast::tcp_stream> ws(ioc);
        Watch watch(ioc, s, text_deadline, [&ws] {
          beast::error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
        });
        co_await open_transport(ws.next_layer(), e, watch, s);
        co_return co_await exchange(ws, e, s, request, piece, clock_offset_s, watch, date_header);
      });
    } catch (const ServiceError& error) {
      // A refusal is also what a wrong clock gets: the access code depends on
      // the time. Take the service's clock once and try again.
      const bool refused = std::string_view(error.what()).find("(HTTP 403)") != std::string_view::npos;
      if (attempt > 0 || !refused || !date_header) throw;
      const auto service_time = parse_http_date(*date_header);
      if (!service_time) throw;
      const std::int64_t now_s =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      const std::int64_t corrected = *service_time - now_s;
      if (sec_ms_gec(now_s + corrected, s.token) == sec_ms_gec(now_s + clock_offset_s, s.token)) throw;
      clock_offset_s = corrected;
    }
  }
}

template <class Stream>
asio::awaitable<std::string> get_voice_list(Stream& stream, const Endpoint& e, const EngineSettings& s,
                                            Watch& watch) {
  http::request<http::empty_body> req{http::verb::get,
                                      e.path + "/voices/list?trustedclienttoken=" + percent_encode(s.token), 11};
  req.set(http::field::host, host_header(e));
  req.set(http::field::user_agent, s.user_agent);
  req.set(http::field::accept, "*/*");
  req.set(http::field::accept_language, "en-US,en;q=0.9");
  req.set(http::field::cache_control, "no-cache");
  auto [write_error, n1] = co_await http::async_write(stream, req, asio::as_tuple(use_awaitable));
  (void)n1;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxVoiceListBytes);
  beast::error_code read_error = write_error;
  if (!read_error) {
    auto [ec, n2] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
    (void)n2;
    read_error = ec;
  }
  if (read_error) {
    if (watch.request_expired) throw ServiceError(late_message(watch, s, "send its voice list"), false);
    if (read_error == http::error::body_limit)
      throw ServiceError("The online voice service sent a voice list larger than 16 MB.", false);
    throw ServiceError("The online voice service closed the connection before the voice list was complete.", false);
  }
  auto& response = parser.get();
  if (response.result() != http::status::ok) throw ServiceError(status_message(response.result_int()), false);
  co_return response.body();
}

}  // namespace

std::vector<Word> synthesize_online(const EngineSettings& settings, const OnlineRequest& request, std::FILE* mp3) {
  check_request_settings(settings);
  const Endpoint endpoint = parse_endpoint(settings.endpoint);
  const Clock::time_point text_deadline = Clock::now() + std::chrono::seconds(settings.piece_timeout_s);
  std::vector<Word> words;
  double audio_before_ms = 0;
  std::int64_t clock_offset_s = 0;
  bool first = true;
  for (const std::string& piece : split_escaped(request.text)) {
    Answer part;
    try {
      part = speak_piece(settings, endpoint, request, piece, clock_offset_s, text_deadline);
    } catch (const ServiceError& e) {
      // Part of the audio is already written: this is no longer a machine
      // without a connection but a request that broke off.
      if (!first && e.unreachable) throw ServiceError(e.what(), false);
      throw;
    }
    first = false;
    for (Word& w : part.words) {
      w.offset += audio_before_ms;
      words.push_back(std::move(w));
    }
    audio_before_ms += static_cast<double>(part.audio.size() / kFrameBytes) * kFrameMs;
    if (std::fwrite(part.audio.data(), 1, part.audio.size(), mp3) != part.audio.size())
      throw std::runtime_error("Cannot write the audio file.");
  }
  return words;
}

std::string online_voice_list(const EngineSettings& settings) {
  check_request_settings(settings);
  const Endpoint e = parse_endpoint(settings.endpoint);
  // One request: its own deadline is the only one.
  const Clock::time_point no_text_limit = Clock::time_point::max();
  const std::string body = run_blocking<std::string>([&](asio::io_context& ioc) -> asio::awaitable<std::string> {
    if (e.tls) {
      ssl::context ctx = make_tls_context();
      beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
      Watch watch(ioc, settings, no_text_limit, [&stream] {
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
      });
      co_await open_transport(stream, e, watch, settings);
      watch.connected();
      co_return co_await get_voice_list(stream, e, settings, watch);
    }
    beast::tcp_stream stream(ioc);
    Watch watch(ioc, settings, no_text_limit, [&stream] {
      beast::error_code ignored;
      stream.socket().close(ignored);
    });
    co_await open_transport(stream, e, watch, settings);
    watch.connected();
    co_return co_await get_voice_list(stream, e, settings, watch);
  });
  return map_voice_list(body);
}

}  // namespace engine
