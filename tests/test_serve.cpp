#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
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
using narrafon::test::write_file;

namespace {

using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (acc.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    acc.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

class Serve : public ::testing::Test {
 protected:
  test::IsolatedRoots roots;
  std::optional<WebServer> server;
  std::thread runner;

  void SetUp() override {
    server.emplace(ServerOptions{0, test::fake_engine(), 2});
    runner = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    server->stop();
    runner.join();
    server.reset();
  }

  std::string cookie() const { return "narrafon_token=" + server->token(); }

  Response send(http::verb method, const std::string& target, const Headers& headers = {},
                std::string body = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(server->port()));
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    Response res;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    if (method == http::verb::head) parser.skip(true);
    http::read(socket, buffer, parser);
    return parser.release();
  }

  Response invoke(const json& call, Headers headers) {
    return send(http::verb::post, "/api/invoke", headers, call.dump());
  }
  Headers good() const {
    return {{"Cookie", cookie()}, {"Origin", server->origin()}, {"Content-Type", "application/json"}};
  }

  // An open event stream: the raw socket, with the response head read.
  struct Stream {
    asio::io_context io;
    tcp::socket socket{io};
    std::string received;
  };
  std::unique_ptr<Stream> open_events() {
    auto s = std::make_unique<Stream>();
    s->socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie() +
                      "\r\nAccept: text/event-stream\r\n\r\n";
    asio::write(s->socket, asio::buffer(req));
    EXPECT_TRUE(read_until(s->socket.native_handle(), s->received, ": connected\n\n"));
    return s;
  }
};

TEST_F(Serve, AddressAndToken) {
  EXPECT_GT(server->port(), 0);
  EXPECT_TRUE(std::regex_match(server->token(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(server->port()) +
                                   "/?token=" + server->token());
}

TEST_F(Serve, PageFilesWithFallbackPolicyAndCookie) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  for (const char* route : {"/", "/podcast", "/library/unknown", "/assets/missing.js"}) {
    auto res = send(http::verb::get, route);
    EXPECT_EQ(res.result_int(), 200) << route;
    EXPECT_EQ(res.body(), index->data) << route;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(res["Content-Security-Policy"], page_csp(server->origin()));
    EXPECT_EQ(res.count(http::field::set_cookie), 0u) << route;
  }
  auto with_token = send(http::verb::get, "/studio?token=" + server->token());
  EXPECT_EQ(with_token[http::field::set_cookie],
            "narrafon_token=" + server->token() + "; HttpOnly; SameSite=Strict; Path=/");
  auto wrong_token = send(http::verb::get, "/?token=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(wrong_token.count(http::field::set_cookie), 0u);
  auto post = send(http::verb::post, "/", {}, "x");
  EXPECT_EQ(post.result_int(), 405);
}

TEST_F(Serve, InvokeRefusesWithoutTokenOrFromAnotherOrigin) {
  json call = {{"cmd", "cancel_generation"}, {"args", json::object()}};
  const std::string json_type = "application/json";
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
  EXPECT_EQ(send(http::verb::get, "/api/invoke", good()).result_int(), 405);
  EXPECT_EQ(send(http::verb::post, "/api/invoke", good(), "{not json").result_int(), 400);
  EXPECT_EQ(send(http::verb::get, "/api/unknown", good()).result_int(), 404);
}

TEST_F(Serve, InvokeAnswersEnvelopes) {
  auto ok = invoke({{"cmd", "cancel_generation"}}, good());
  ASSERT_EQ(ok.result_int(), 200);
  EXPECT_EQ(ok[http::field::content_type], "application/json");
  EXPECT_EQ(json::parse(ok.body()), json::parse(R"({"ok":true,"value":null})"));

  auto unknown = invoke({{"cmd", "Cancel_generation"}, {"args", json::object()}}, good());
  EXPECT_EQ(json::parse(unknown.body()),
            json::parse(R"({"ok":false,"error":"Command Cancel_generation not found"})"));

  // A task command's argument failure travels the same way.
  auto bad = invoke({{"cmd", "generate_audio"}, {"args", {{"voice", "x"}}}}, good());
  auto reply = json::parse(bad.body());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"],
            "invalid args `chunks` for command `generate_audio`: command generate_audio "
            "missing required key chunks");
}

TEST_F(Serve, EventsReachEveryStream) {
  EXPECT_EQ(send(http::verb::get, "/api/events").result_int(), 403);
  auto a = open_events();
  auto b = open_events();
  EXPECT_NE(a->received.find("Content-Type: text/event-stream"), std::string::npos);

  server->events().emit("podcast-progress", {{"completed", 1}, {"total", 2}});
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
  ASSERT_EQ(reply["ok"], true) << res.body();
  EXPECT_TRUE(read_until(a->socket.native_handle(), a->received,
                         "data: {\"event\":\"generation-progress\",\"payload\":"));
}

TEST_F(Serve, StreamThatStopsReadingDoesNotHoldUpOthers) {
  auto stalled = open_events();
  auto live = open_events();
  std::string big(64 * 1024, 'x');
  for (int i = 0; i < 200; ++i) server->events().emit("generation-progress", big);
  server->events().emit("podcast-progress", "last");
  EXPECT_TRUE(read_until(live->socket.native_handle(), live->received,
                         "{\"event\":\"podcast-progress\",\"payload\":\"last\"}"));
}

TEST_F(Serve, LocalFilesWithRanges) {
  write_file(roots.cache / "jobs" / "1" / "output.mp3", "0123456789");
  write_file(roots.cache / "jobs" / "1" / "a b+c.mp3", "spaces");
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

  auto whole = send(http::verb::get, url(mp3) + "&t=123", auth);
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), "0123456789");
  EXPECT_EQ(whole[http::field::content_type], "audio/mpeg");
  EXPECT_EQ(whole[http::field::accept_ranges], "bytes");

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
  auto head = send(http::verb::head, url(mp3), with("bytes=1-2"));
  EXPECT_EQ(head.result_int(), 206);
  EXPECT_EQ(head[http::field::content_length], "2");

  EXPECT_EQ(send(http::verb::get, url(roots.cache / "jobs/1/a b+c.mp3"), auth).body(), "spaces");
  EXPECT_EQ(send(http::verb::get, url(mp3)).result_int(), 403);  // no cookie
  EXPECT_EQ(send(http::verb::get, url(outside.path / "secret.mp3"), auth).result_int(), 403);
  EXPECT_EQ(send(http::verb::get, url(roots.cache / "jobs" / "1"), auth).result_int(), 404);
  EXPECT_EQ(send(http::verb::get, "/api/file?path=" + encode(roots.cache.string() + "/jobs/../../x.mp3"), auth)
                .result_int(), 403);
  // Encoded twice: one decoding leaves "%2F", which is refused.
  EXPECT_EQ(send(http::verb::get, "/api/file?path=" + encode(encode(mp3.string())), auth).result_int(),
            403);
  EXPECT_EQ(send(http::verb::get, "/api/file?path=%zz", auth).result_int(), 400);
  EXPECT_EQ(send(http::verb::get, "/api/file", auth).result_int(), 400);
}

// The real program: prints its address, serves, and ends cleanly on SIGTERM.
TEST(ServeProgram, PrintsAddressAndStopsOnSignal) {
  test::IsolatedRoots roots;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    auto cli = (test::build_dir() / "narrafon-cli").string();
    execl(cli.c_str(), cli.c_str(), "serve", "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Never leave the server behind, whatever fails below.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};
  std::string line;
  ASSERT_TRUE(read_until(out[0], line, "\n"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(
      "Narrafon TTS 3\\.0 is at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=[0-9a-f]{32}\n")))
      << line;

  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"),
                  static_cast<unsigned short>(std::stoi(m[1].str()))});
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  http::write(socket, req);
  beast::flat_buffer buffer;
  Response res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reap.pid = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(out[0]);
}

}  // namespace
