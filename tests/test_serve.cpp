/*
 * Exercises the web server over real loopback connections: its page, the token cookie and origin
 * checks, the command bridge, event streams and ranged file downloads. One group of tests runs the
 * server inside the test process on a thread of its own. The other forks the real program and
 * learns its port and token from the line it prints. Both then send the token back as a cookie,
 * which the bridge, the event stream and the file route demand. Ordinary requests go through
 * Beast, while raw sockets serve where a request must be unfinished, doubled in a header or
 * watched as it streams.
 */
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "assets.hpp"
#include "cli/server.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace narrafon;
using narrafon::test::slurp;
using narrafon::test::write_file;

namespace {

using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes each byte outside the unreserved set, "/" included, so that a whole path fits
// into one query value. A space is 0x20 and becomes "%20"; "+" is 0x2B and becomes "%2B".
std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char would be outside the range isalnum accepts
  // and would index before the start of kHex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Reads from a raw socket until `needle` has arrived or 10 s have passed.
bool read_until(int fd, std::string& acc, std::string_view needle) {
  // One deadline covers the whole call, so a peer that sends a few bytes at a time cannot stretch
  // it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The search covers the whole of `acc`, so a needle split over two reads is found, and one that
  // came with an earlier call is found without reading.
  while (acc.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // This check also keeps a negative value from poll, which would take it as a wait without end.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    auto n = ::read(fd, buf, sizeof buf);
    // Zero means that the peer has closed, so the needle can no longer come.
    if (n <= 0) return false;
    acc.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// A plain blocking socket connected to 127.0.0.1:port (-1 on failure).
int connect_to(std::uint16_t port) {
  // The caller owns the descriptor and must close it. SOCK_CLOEXEC keeps it out of programs
  // started from this process, which would otherwise hold the connection open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends as much of `bytes` as the peer takes; false once it stopped taking.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
    // would end the whole test program.
    auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // A send may take only part of the bytes; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes (or 10 s pass).
std::string read_to_end(int fd) {
  std::string acc;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts afresh for each read, so it limits the silence between two pieces and not
    // the whole call. On a timeout the text so far is returned, just as when the peer closes.
    if (::poll(&p, 1, 10000) <= 0) return acc;
    char buf[4096];
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return acc;
    acc.append(buf, static_cast<std::size_t>(n));
  }
}

// Gives each test a fresh server in this process, run on a second thread while the test itself
// plays the client. Tests may call the server object directly, as for its token or to emit events,
// next to speaking HTTP to it.
class Serve : public ::testing::Test {
 protected:
  // Declared first, so it is set up before the server starts and is destroyed after it.
  test::IsolatedRoots roots;
  std::optional<WebServer> server;
  std::thread runner;

  void SetUp() override {
    // Port 0 lets the system pick a free one; port() tells which. Tests connect without waiting
    // for run(), so they rely on the port being bound once the constructor returns.
    server.emplace(ServerOptions{0, test::fake_engine(), 2});
    runner = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    // The order matters: stop() lets run() return, join() waits until it has, and only then may
    // the server be destroyed. A thread not joined would end the program when the fixture is
    // destroyed.
    server->stop();
    runner.join();
    server.reset();
  }

  std::string cookie() const { return "narrafon_token=" + server->token(); }

  // Sends one request on a connection of its own and returns the parsed answer. It adds no cookie,
  // origin or content type, so a test states exactly which of these the server sees.
  Response send(http::verb method, const std::string& target, const Headers& headers = {},
                std::string body = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(server->port()));
    // set() replaces a field of the same name, so a Host among `headers` overrides the default
    // above. For the same reason a header cannot be sent twice through here.
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Works out Content-Length from the body, so it must come after the body is in place.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    Response res;
    http::response_parser<http::string_body> parser;
    // Raises Beast's own limit for a response body to 64 MiB.
    parser.body_limit(64u << 20);
    // The answer to HEAD states a length but carries no body; without skip the parser would wait
    // for bytes that never come.
    if (method == http::verb::head) parser.skip(true);
    http::read(socket, buffer, parser);
    return parser.release();
  }

  // Takes the headers from the caller alone: good() for a request to be accepted, or a set with
  // something missing or wrong.
  Response invoke(const json& call, Headers headers) {
    return send(http::verb::post, "/api/invoke", headers, call.dump());
  }
  // The content type must stay at index 2: a later test changes it there.
  Headers good() const {
    return {{"Cookie", cookie()}, {"Origin", server->origin()}, {"Content-Type", "application/json"}};
  }

  // An open event stream: the raw socket, with the response head read.
  struct Stream {
    // Comes before the socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    tcp::socket socket{io};
    // Keeps whatever has arrived since the connection opened, and each further read_until on this
    // stream adds to it.
    std::string received;
  };
  // The stream lives on the heap because an io_context can be neither copied nor moved.
  std::unique_ptr<Stream> open_events() {
    auto s = std::make_unique<Stream>();
    s->socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nCookie: " + cookie() +
                      "\r\nAccept: text/event-stream\r\n\r\n";
    asio::write(s->socket, asio::buffer(req));
    // Waits for the server's greeting, so that an event emitted right after this call does not
    // race with the opening of the stream.
    EXPECT_TRUE(read_until(s->socket.native_handle(), s->received, ": connected\n\n"));
    return s;
  }
};

TEST_F(Serve, AddressAndToken) {
  EXPECT_GT(server->port(), 0);
  // regex_match has to cover the whole token, so it is exactly 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(server->token(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(server->port()) +
                                   "/?token=" + server->token());
}

TEST_F(Serve, PageFilesWithFallbackPolicyAndCookie) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // Paths without a file get the index page with status 200 so that the page can do its own
  // routing. That holds even for a missing script under /assets.
  for (const char* route : {"/", "/podcast", "/library/unknown", "/assets/missing.js"}) {
    auto res = send(http::verb::get, route);
    EXPECT_EQ(res.result_int(), 200) << route;
    EXPECT_EQ(res.body(), index->data) << route;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(res["Content-Security-Policy"], page_csp(server->origin()));
    // A visit without the token must not be given it.
    EXPECT_EQ(res.count(http::field::set_cookie), 0u) << route;
  }
  auto with_token = send(http::verb::get, "/studio?token=" + server->token());
  // The whole value is compared, as the attributes matter: HttpOnly hides the token from page
  // scripts, and SameSite=Strict keeps browsers from sending it along with requests from other
  // sites.
  EXPECT_EQ(with_token[http::field::set_cookie],
            "narrafon_token=" + server->token() + "; HttpOnly; SameSite=Strict; Path=/");
  // This token has the right length and digits, so only its value can be what is refused.
  auto wrong_token = send(http::verb::get, "/?token=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(wrong_token.count(http::field::set_cookie), 0u);
  auto post = send(http::verb::post, "/", {}, "x");
  EXPECT_EQ(post.result_int(), 405);
}

TEST_F(Serve, InvokeRefusesWithoutTokenOrFromAnotherOrigin) {
  // This command succeeds with no generation running, so the status depends on the headers alone.
  json call = {{"cmd", "cancel_generation"}, {"args", json::object()}};
  const std::string json_type = "application/json";
  // A bad token or origin gives 403, and a wrong or missing content type 415. A missing Origin is
  // accepted when the cookie is right, and the cookie is found between others. The prefix row
  // sends 16 of the 32 digits, which a comparison over the shorter length would let pass.
  struct Case {
    const char* what;
    Headers headers;
    int status;
  } cases[] = {
      {"no cookie", {{"Content-Type", json_type}}, 403},
      {"wrong token", {{"Cookie", "narrafon_token=" + std::string(32, 'a')}, {"Content-Type", json_type}}, 403},
      {"token prefix", {{"Cookie", "narrafon_token=" + server->token().substr(0, 16)}, {"Content-Type", json_type}}, 403},
      {"other origin", {{"Cookie", cookie()}, {"Origin", "http://evil.example"}, {"Content-Type", json_type}}, 403},
      {"other port", {{"Cookie", cookie()}, {"Origin", "http://127.0.0.1:1"}, {"Content-Type", json_type}}, 403},
      {"null origin", {{"Cookie", cookie()}, {"Origin", "null"}, {"Content-Type", json_type}}, 403},
      {"form post", {{"Cookie", cookie()}, {"Origin", server->origin()}, {"Content-Type", "text/plain"}}, 415},
      {"no type", {{"Cookie", cookie()}, {"Origin", server->origin()}}, 415},
      {"own origin", good(), 200},
      {"no origin", {{"Cookie", "a=b; " + cookie() + "; c=d"}, {"Content-Type", "application/json; charset=utf-8"}}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(call, c.headers).result_int(), c.status) << c.what;
  // With good headers, what is left to refuse is the method, then the body, then the path.
  EXPECT_EQ(send(http::verb::get, "/api/invoke", good()).result_int(), 405);
  EXPECT_EQ(send(http::verb::post, "/api/invoke", good(), "{not json").result_int(), 400);
  EXPECT_EQ(send(http::verb::get, "/api/unknown", good()).result_int(), 404);
}

// Only this machine's loopback names on the server's own port are served:
// a foreign name (DNS rebinding) gets neither the page, nor the token's
// cookie, nor the bridge, even with the right cookie.
TEST_F(Serve, OnlyLoopbackHostsOnItsPortAreServed) {
  const std::string port = std::to_string(server->port());
  // Some port that is certainly not the server's own: 1, or 2 if the server happens to be on 1.
  const std::string other_port = std::to_string(server->port() == 1 ? 2 : 1);
  // The name and the port must both fit. Letter case in the name is ignored, but a trailing dot or
  // a longer name that merely begins with a loopback one is refused.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"[::1]:" + port, true},
      {"evil.example:" + port, false},
      {"evil.example", false},
      {"127.0.0.1", false},  // the default port, not ours
      {"127.0.0.1:" + other_port, false},
      {"localhost.:" + port, false},
      {"127.0.0.1.evil.example:" + port, false},
      {"localhost.evil.example:" + port, false},
      {"[::1]", false},
      {"", false},
  };
  const json call = {{"cmd", "cancel_generation"}, {"args", json::object()}};
  for (const auto& [host, served] : hosts) {
    const int status = served ? 200 : 421;
    auto page = send(http::verb::get, "/?token=" + server->token(), {{"Host", host}});
    EXPECT_EQ(page.result_int(), status) << host;
    EXPECT_EQ(page.count(http::field::set_cookie), served ? 1u : 0u) << host;
    // The Origin from good() stays the server's own, even with Host set to localhost or [::1], and
    // those are still to be served.
    Headers with_host = good();
    with_host.emplace_back("Host", host);
    EXPECT_EQ(invoke(call, with_host).result_int(), status) << host;
    // This path yields no file on a served host either, so the test asks only whether the status
    // is 421.
    const int file = send(http::verb::get, "/api/file?path=/nonexistent", with_host).result_int();
    // Compares two truths, so it fails both when a foreign host gets past the check and when a
    // loopback one is stopped by it.
    EXPECT_EQ(file == 421, !served) << host << " " << file;
  }
  // Two Host headers: which one counts is not for a client to choose.
  const int fd = connect_to(server->port());
  // A raw socket, because send() cannot produce the same header twice.
  ASSERT_GE(fd, 0);
  send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                   "\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  // rfind with position 0 asks whether the answer starts with this text.
  EXPECT_EQ(read_to_end(fd).rfind("HTTP/1.1 421", 0), 0u);
  ::close(fd);
}

TEST_F(Serve, InvokeAnswersEnvelopes) {
  // "args" is left out here, and the command still runs.
  auto ok = invoke({{"cmd", "cancel_generation"}}, good());
  ASSERT_EQ(ok.result_int(), 200);
  EXPECT_EQ(ok[http::field::content_type], "application/json");
  EXPECT_EQ(json::parse(ok.body()), json::parse(R"({"ok":true,"value":null})"));

  // Command names are matched by letter case, and the refusal comes as an envelope with "ok"
  // false.
  auto unknown = invoke({{"cmd", "Cancel_generation"}, {"args", json::object()}}, good());
  EXPECT_EQ(json::parse(unknown.body()),
            json::parse(R"({"ok":false,"error":"Command Cancel_generation not found"})"));

  // A task command's argument failure travels the same way.
  auto bad = invoke({{"cmd", "generate_audio"}, {"args", {{"voice", "x"}}}}, good());
  // Several arguments are missing, but the message names `chunks`.
  auto reply = json::parse(bad.body());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"],
            "invalid args `chunks` for command `generate_audio`: command generate_audio "
            "missing required key chunks");
}

TEST_F(Serve, EventsReachEveryStream) {
  // Sent without a cookie: the stream is guarded like the bridge.
  EXPECT_EQ(send(http::verb::get, "/api/events").result_int(), 403);
  auto a = open_events();
  auto b = open_events();
  EXPECT_NE(a->received.find("Content-Type: text/event-stream"), std::string::npos);

  server->events().emit("podcast-progress", {{"completed", 1}, {"total", 2}});
  // Matched as raw bytes, so the order of the keys counts. The blank line at the end is what
  // completes an event for the browser.
  const std::string expected =
      "data: {\"event\":\"podcast-progress\",\"payload\":{\"completed\":1,\"total\":2}}\n\n";
  EXPECT_TRUE(read_until(a->socket.native_handle(), a->received, expected));
  EXPECT_TRUE(read_until(b->socket.native_handle(), b->received, expected));

  // A command's own progress, while its answer comes back on another request.
  auto res = invoke({{"cmd", "generate_audio"},
                     {"args",
                      {{"chunks", {"Hello there."}},
                       {"voice", "en-US-AriaNeural"},
                       {"rate", "+0%"},
                       {"pitch", "+0Hz"},
                       {"volume", "+0%"}}}},
                    good());
  auto reply = json::parse(res.body());
  // ASSERT, since without a finished generation there is no progress to wait for below.
  ASSERT_EQ(reply["ok"], true) << res.body();
  // Only the beginning is matched, as the payload is not what is tested. The podcast event still
  // held in `received` cannot match, since its name differs.
  EXPECT_TRUE(read_until(a->socket.native_handle(), a->received,
                         "data: {\"event\":\"generation-progress\",\"payload\":"));
}

TEST_F(Serve, StreamThatStopsReadingDoesNotHoldUpOthers) {
  // Kept open to the end of the test but not read again after its greeting.
  auto stalled = open_events();
  auto live = open_events();
  std::string big(64 * 1024, 'x');
  // 200 events of 64 KiB make 12.5 MiB for each stream, meant to be more than the socket buffers
  // take. The emits run on the test's own thread, so one that waited for the stalled client would
  // hang here.
  for (int i = 0; i < 200; ++i) server->events().emit("generation-progress", big);
  server->events().emit("podcast-progress", "last");
  // Only the last event is looked for, so the test does not demand that the big ones all arrived.
  EXPECT_TRUE(read_until(live->socket.native_handle(), live->received,
                         "{\"event\":\"podcast-progress\",\"payload\":\"last\"}"));
}

TEST_F(Serve, LocalFilesWithRanges) {
  // Ten bytes whose digits equal their offsets, so a body shows directly which range was sent.
  write_file(roots.cache / "jobs" / "1" / "output.mp3", "0123456789");
  write_file(roots.cache / "jobs" / "1" / "a b+c.mp3", "spaces");
  // A folder outside the server's roots, for a file that exists and must still be refused.
  test::TempDir outside;
  write_file(outside.path / "secret.mp3", "secret");
  auto url = [](const fs::path& p) { return "/api/file?path=" + encode(p.string()); };
  Headers auth = {{"Cookie", cookie()}};
  auto with = [&](std::string range) {
    Headers h = auth;
    h.emplace_back("Range", std::move(range));
    return h;
  };
  const auto mp3 = roots.cache / "jobs" / "1" / "output.mp3";

  // The extra `t` parameter must not become part of the path.
  auto whole = send(http::verb::get, url(mp3) + "&t=123", auth);
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), "0123456789");
  EXPECT_EQ(whole[http::field::content_type], "audio/mpeg");
  EXPECT_EQ(whole[http::field::accept_ranges], "bytes");

  // Ends are inclusive: "2-5" is four bytes. "-3" means the last three, so it starts at 10 - 3 =
  // 7. A start of 10 lies past the last byte, 9, and gives 416 with the size. "5-2" runs
  // backwards, so the header is ignored and the whole file is sent.
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    const char* body;
  } cases[] = {
      {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=5-2", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    auto res = send(http::verb::get, url(mp3), with(c.range));
    EXPECT_EQ(res.result_int(), c.status) << c.range;
    EXPECT_EQ(res[http::field::content_range], c.content_range) << c.range;
    EXPECT_EQ(res.body(), c.body) << c.range;
  }
  // HEAD honours the range as well: bytes 1 to 2 make a length of 2, without a body.
  auto head = send(http::verb::head, url(mp3), with("bytes=1-2"));
  EXPECT_EQ(head.result_int(), 206);
  EXPECT_EQ(head[http::field::content_length], "2");

  // The name has a space and a plus sign, which must come back from decoding as two different
  // characters.
  EXPECT_EQ(send(http::verb::get, url(roots.cache / "jobs/1/a b+c.mp3"), auth).body(), "spaces");
  EXPECT_EQ(send(http::verb::get, url(mp3)).result_int(), 403);  // no cookie
  // An existing file outside the roots gives 403, while a folder inside them gives 404.
  EXPECT_EQ(send(http::verb::get, url(outside.path / "secret.mp3"), auth).result_int(), 403);
  EXPECT_EQ(send(http::verb::get, url(roots.cache / "jobs" / "1"), auth).result_int(), 404);
  // The first ".." leads back to the cache root and the second one above it, so the path leaves
  // the root although it begins with it.
  EXPECT_EQ(send(http::verb::get, "/api/file?path=" + encode(roots.cache.string() + "/jobs/../../x.mp3"), auth)
                .result_int(), 403);
  // Encoded twice: one decoding leaves "%2F", which is refused.
  EXPECT_EQ(send(http::verb::get, "/api/file?path=" + encode(encode(mp3.string())), auth).result_int(),
            403);
  // A broken percent code and a missing path are both bad requests, told apart from a refused
  // path.
  EXPECT_EQ(send(http::verb::get, "/api/file?path=%zz", auth).result_int(), 400);
  EXPECT_EQ(send(http::verb::get, "/api/file", auth).result_int(), 400);
}

TEST_F(Serve, HeadIsJudgedBeforeTheBodyIsRead) {
  // Each line in `extra` brings its own line end; the last "\r\n" added here is the blank line
  // that closes the head.
  auto head = [&](const std::string& target, const std::string& extra) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n" + extra + "\r\n";
  };
  // The first row announces 62914560 bytes, which is 60 MiB and under the limit, so only the
  // missing cookie decides it. The second has the cookie and announces one byte over 64 MiB. The
  // last has a cookie of 100 KiB, which makes the head itself too long.
  struct Case {
    const char* what;
    std::string request;  // the head only: no body byte is ever sent
    std::string status_line;
  } cases[] = {
      {"no token", head("/api/invoke", "Content-Type: application/json\r\nContent-Length: 62914560\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"over the limit",
       head("/api/invoke", "Cookie: " + cookie() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string((64u << 20) + 1) + "\r\n"),
       "HTTP/1.1 413 Payload Too Large"},
      {"form type", head("/api/invoke", "Cookie: " + cookie() + "\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"),
       "HTTP/1.1 415 Unsupported Media Type"},
      {"long head", head("/api/invoke", "Cookie: " + std::string(100 * 1024, 'c') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    int fd = connect_to(server->port());
    ASSERT_GE(fd, 0);
    send_all(fd, c.request);
    // The answer comes while the body is still owed, and the connection
    // ends after it.
    std::string got = read_to_end(fd);
    ::close(fd);
    // A server that waited for the body would leave `got` empty after the timeout, and the
    // comparison would fail.
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.status_line) << c.what;
  }

  auto upper = good();
  // Index 2 is the content type in good(). Media types are compared without regard to letter case,
  // and the charset parameter is allowed.
  upper[2].second = "APPLICATION/JSON; Charset=UTF-8";
  EXPECT_EQ(invoke({{"cmd", "cancel_generation"}}, upper).result_int(), 200);
  auto events = send(http::verb::post, "/api/events", good());
  EXPECT_EQ(events.result_int(), 405);
  EXPECT_EQ(events.body(), "GET only\n");
}

TEST_F(Serve, HostileJsonIsABadRequestAndTheServerGoesOn) {
  // Well-formed JSON of 180000 bytes, far below the size limit but nested 90000 deep, where code
  // that recurses for each level could run out of stack.
  const std::string deep = std::string(90000, '[') + std::string(90000, ']');
  auto res = send(http::verb::post, "/api/invoke", good(),
                  R"({"cmd":"cancel_generation","args":)" + deep + "}");
  EXPECT_EQ(res.result_int(), 400);
  // 1e400 is valid JSON syntax but too large for a double.
  res = send(http::verb::post, "/api/invoke", good(), R"({"cmd":"prune_cache","args":{"maxBytes":1e400}})");
  EXPECT_EQ(res.result_int(), 400);
  // An ordinary call after both, to show that the server is still working.
  EXPECT_EQ(invoke({{"cmd", "cancel_generation"}}, good()).result_int(), 200);
}

TEST_F(Serve, LocalFilesAreSandboxedAndNeverASecondName) {
  const auto job = roots.cache / "jobs" / "1";
  // A page whose script would call the bridge. Opened from the server's own address, it would
  // count as the same origin if nothing held it back.
  write_file(job / "page.html", "<script>fetch('/api/invoke')</script>");
  test::TempDir outside;
  write_file(outside.path / "secret.mp3", "secret");
  Headers auth = {{"Cookie", cookie()}};
  auto url = [](const fs::path& p) { return "/api/file?path=" + encode(p.string()); };

  auto page = send(http::verb::get, url(job / "page.html"), auth);
  EXPECT_EQ(page.result_int(), 200);
  // "sandbox" denies scripts and gives the document an origin of its own, so the page above cannot
  // act as the application.
  EXPECT_EQ(page["Content-Security-Policy"], "sandbox; default-src 'none'");
  EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");

  // A hard link in a root names a file outside it; one inside a root is
  // refused just as well, as the product never makes one.
  std::error_code ec;
  // A hard link cannot cross file systems, and the temporary folders may lie on different ones;
  // the test is then skipped, not failed.
  fs::create_hard_link(outside.path / "secret.mp3", job / "linked.mp3", ec);
  if (ec) GTEST_SKIP() << "no hard links across these folders: " << ec.message();
  // Made only after page.html was fetched above, since from here on that file has two names as
  // well.
  fs::create_hard_link(job / "page.html", job / "again.html");
  EXPECT_EQ(send(http::verb::get, url(job / "linked.mp3"), auth).result_int(), 403);
  EXPECT_EQ(send(http::verb::get, url(job / "again.html"), auth).result_int(), 403);
}

// The real program: prints its address, serves, and ends cleanly on SIGTERM.
TEST(ServeProgram, PrintsAddressAndStopsOnSignal) {
  test::IsolatedRoots roots;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's standard output goes into the pipe, where the parent reads the address.
    dup2(out[1], 1);
    close(out[0]);
    auto cli = (test::build_dir() / "narrafon-cli").string();
    execl(cli.c_str(), cli.c_str(), "serve", "--port", "0", static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit leaves out the exit handlers and
    // buffered output that the child has copied from the test program.
    _exit(127);
  }
  // With the parent's copy of the write end closed, the read below ends at once if the child dies
  // early, instead of waiting out its 10 s.
  close(out[1]);
  // Never leave the server behind, whatever fails below.
  struct Reap {
    pid_t pid;
    ~Reap() {
      // With WNOHANG, 0 means that the child is still running. If it has already ended, this very
      // call collects it and there is nothing to kill.
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};
  std::string line;
  ASSERT_TRUE(read_until(out[0], line, "\n"));
  std::smatch m;
  // regex_match has to cover everything read so far, so nothing may be printed ahead of the
  // address line.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(
      "Narrafon TTS 3\\.0 is at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=[0-9a-f]{32}\n")))
      << line;

  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"),
                  static_cast<unsigned short>(std::stoi(m[1].str()))});
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + m[1].str());
  http::write(socket, req);
  beast::flat_buffer buffer;
  Response res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child has been collected, so its number may be given to another process; 0 keeps Reap from
  // touching it.
  reap.pid = 0;
  // Dying from the signal itself would make this false. The program has to catch SIGTERM and
  // return 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(out[0]);
}

}  // namespace

namespace {

// The real program in a child, with the fake engine beside it as
// tts_engine and, when asked, a lower limit on open descriptors.
struct ServeChild {
  // A folder of its own lets the test choose what lies beside the program. It is removed only
  // after the destructor has ended the child.
  test::TempDir bin;
  pid_t pid = -1;
  int out = -1;
  // Stays 0 if the program did not start or print its address, so a test must check it before
  // anything else.
  std::uint16_t port = 0;
  std::string token;

  // Returns once the address line was read or the wait failed. A constructor cannot use ASSERT, so
  // a failure shows only in the port.
  explicit ServeChild(rlim_t max_files = 0) {
    fs::copy_file(test::build_dir() / "narrafon-cli", bin.path / "narrafon-cli");
    fs::create_symlink(test::fake_engine(), bin.path / "tts_engine");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      if (max_files) {
        // Set between fork and exec, so it binds the child and not the tests. With the hard limit
        // lowered too, an ordinary process cannot raise it again.
        rlimit lim{max_files, max_files};
        ::setrlimit(RLIMIT_NOFILE, &lim);
      }
      const std::string cli = (bin.path / "narrafon-cli").string();
      ::execl(cli.c_str(), cli.c_str(), "serve", "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // Kept open as long as the object lives: with the reading end closed, anything the server
    // printed later would fail.
    out = pipe_fds[0];
    std::string line;
    std::smatch m;
    if (read_until(out, line, "\n") &&
        std::regex_search(line, m, std::regex(":([0-9]+)/\\?token=([0-9a-f]{32})"))) {
      port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
      token = m[2].str();
    }
  }
  // Ends the server by force and waits for it, so that no process outlives a test.
  ~ServeChild() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

  // Peak resident memory of the server so far, in KiB (VmHWM).
  long peak_kib() const {
    // A peak does not fall when memory is freed, so a short rise between two readings is seen too.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // No such line, for instance because the process is gone.
    return -1;
  }

  // One whole request on a fresh connection; the raw answer.
  std::string request(const std::string& text) const {
    int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd, text);
    std::string got;
    // Stops at the end of the head, perhaps with part of the body, so it does not depend on the
    // server closing the connection.
    read_until(fd, got, "\r\n\r\n");
    ::close(fd);
    return got;
  }
  // Sends a command with the token read at the start and returns head and body as raw text, or an
  // empty string if it cannot connect. "Connection: close" matters: read_to_end stops when the
  // server closes, and would otherwise wait until its timeout.
  std::string invoke(const json& call) const {
    const std::string body = call.dump();
    int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd, "POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\nCookie: narrafon_token=" +
                     token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string got = read_to_end(fd);
    ::close(fd);
    return got;
  }
};

}  // namespace

// Token-less bodies are never read: four 60 MiB POSTs leave the server's
// memory where it was (it grew by the bodies' size before).
TEST(ServeProgram, TokenlessBodiesCostNoMemory) {
  test::IsolatedRoots roots;
  ServeChild serve;
  ASSERT_GT(serve.port, 0);
  const long before = serve.peak_kib();
  // One MiB, read by all four senders and sent up to 60 times by each, which adds up to the
  // announced length.
  const std::string body(1 << 20, 'x');
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&] {
      int fd = connect_to(serve.port);
      if (fd < 0) return;
      std::string head = "POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port) + "\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + std::to_string(60u << 20) + "\r\n\r\n";
      // Turns false as soon as the server no longer takes data, and that ends the sender's loop
      // early.
      bool open = send_all(fd, head);
      // The server answers and stops reading at once; the rest is refused.
      for (int mb = 0; open && mb < 60; ++mb) open = send_all(fd, body);
      ::close(fd);
    });
  // The senders use `serve` and `body` by reference, and the second reading makes sense only once
  // they are done.
  for (auto& s : senders) s.join();
  const long after = serve.peak_kib();
  std::cout << "serve peak memory: " << before / 1024 << " MiB before, " << after / 1024
            << " MiB after four token-less 60 MiB POSTs\n";
  EXPECT_TRUE(serve.running());
  // Four bodies would come to 240 MiB, and even a single one of 60 MiB would break this limit of
  // 32 MiB.
  EXPECT_LT(after - before, 32 * 1024) << "KiB";
}

// More idle connections than descriptors: the server neither stops
// accepting nor fails the engine runs of a job, and lives on after them.
TEST(ServeProgram, SurvivesRunningOutOfDescriptors) {
  test::IsolatedRoots roots;
  test::Scenario scenario(json({{"delayMs", 200}}));
  // 64 descriptors for the child, against the 100 clients opened below.
  ServeChild serve(64);
  ASSERT_GT(serve.port, 0);

  // A job that runs while the idle clients hold every connection slot.
  json job = {{"cmd", "generate_audio"},
              {"args",
               {{"chunks", {"One.", "Two.", "Three."}},
                {"voice", "en-US-AriaNeural"},
                {"rate", "+0%"},
                {"pitch", "+0Hz"},
                {"volume", "+0%"}}}};
  // Written by the job's thread and read only after the join, so it needs no lock.
  std::string job_answer;
  std::thread job_thread([&] { job_answer = serve.invoke(job); });
  // Gives the job a head start, so that it is under way when the idle clients arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::vector<int> idle;
  // More connections than the child can have open still succeed here, because the kernel completes
  // them in the listening queue before the server accepts them.
  for (int i = 0; i < 100; ++i) {
    int fd = connect_to(serve.port);
    if (fd < 0) break;
    send_all(fd, "GET / HTTP/1.1\r\n");  // a head that never ends
    idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 100u);
  job_thread.join();
  const auto body = job_answer.substr(job_answer.find("\r\n\r\n") + 4);
  ASSERT_EQ(job_answer.rfind("HTTP/1.1 200", 0), 0u) << job_answer;
  json reply = json::parse(body);
  // All three chunks were made, so the crowd of clients did not take the descriptors that the
  // engine runs needed.
  EXPECT_EQ(reply["value"]["completed"], 3) << body;
  EXPECT_EQ(reply["value"]["failed"], false) << body;

  // A new client is served while the idle ones are still there (they time
  // out and make room), and again after they are gone.
  const std::string get =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port) + "\r\nConnection: close\r\n\r\n";
  // The answer must come within read_until's 10 s, so room has to be made for this client while
  // the idle ones are still connected.
  EXPECT_EQ(serve.request(get).rfind("HTTP/1.1 200", 0), 0u);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(serve.request(get).rfind("HTTP/1.1 200", 0), 0u);
  // Checked last, so that a server which died at any point above is noticed.
  EXPECT_TRUE(serve.running());
}
