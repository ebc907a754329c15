// A stand-in for the online read-aloud service on this machine, for tests
// and benchmarks: plain ws:// or TLS with a given certificate, checking what
// the engine sends and answering as told.
//
//   speech_service --port-file=PATH [--tls=CERT,KEY] [--control=DIR]
//                  [--scenario=NAME] [--delay-ms=N]
//
// The port is written to PATH once the service listens. With --control, the
// scenario is read from DIR/scenario at each connection (so one service can
// play several), and DIR/log gets one line per event: "sni NAME",
// "target REQUEST-TARGET", "headers NAME,NAME,...", "refused REASON",
// "ssml VOICE|RATE|PITCH|VOLUME|TEXT", "audio SHA256", "answered MS",
// "voices".
//
// Scenarios: normal, refuse (403), skew (the service's clock is three hours
// ahead: the access code must follow its Date header), busy (429), failing
// (503), close-early, no-audio, slow (answers after 30 s), garbage (a text
// message that is not one), huge (a 2 MB binary message). A voice whose name
// contains "Nobody" is unknown: the turn ends without audio.
//
// A hostile service: endless-audio (valid frames, never the end of the
// turn), many-words (128 MB of word timings for half a second of audio),
// words=OFFSET,DURATION (the first word's times as these JSON numbers),
// random-audio and stereo-audio (bytes that are not the format asked for),
// deep-voices (a voice list of 15 MB of "["), voices-control (voice names
// holding ESC, CR and LF).
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

const std::string kToken = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";
const std::string kVersion = "1-143.0.3650.75";
const std::string kOrigin = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
// Both endpoints hang off this path: the websocket at /edge/v1 and the voice list at /voices/list.
// Each is matched together with its '?', so a request without a query is refused.
const std::string kBase = "/consumer/speech/synthesize/readaloud";
// Compared byte for byte with the client's speech.config body. The same JSON with other spacing or
// key order is refused.
const std::string kConfigBody =
    R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false","wordBoundaryEnabled":"true"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})";

struct Options {
  std::string control;
  std::string scenario = "normal";
  int delay_ms = 0;
};
// Written only while main parses the arguments, before the first connection thread starts, so
// those threads read it without a lock.
Options options;
std::mutex log_mutex;
// Numbers the accepted ssml messages across all connections. It is atomic because each connection
// runs on its own thread.
std::atomic<int> request_counter{0};

// Opens, appends and closes the file under the lock, so lines from parallel connections do not mix
// and a test can read a line as soon as the call returns. Without --control nothing is logged.
void log_line(const std::string& line) {
  if (options.control.empty()) return;
  std::lock_guard lock(log_mutex);
  std::ofstream(options.control + "/log", std::ios::app) << line << '\n';
}

// Takes the first whitespace-delimited word of the control file, so a scenario such as words=1,2
// must hold no spaces. A missing or empty file falls back to --scenario.
std::string scenario() {
  if (!options.control.empty()) {
    std::ifstream in(options.control + "/scenario");
    std::string s;
    if (in >> s) return s;
  }
  return options.scenario;
}

// The one clock behind both the access-code check and the Date header of a refusal. In "skew" both
// run 10800 seconds ahead, so a client that corrects itself by the Date header passes on its next
// attempt.
std::int64_t service_clock(const std::string& scene) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  return scene == "skew" ? now + 3 * 3600 : now;
}

std::string http_date(std::int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  // The _r form fills a local tm. Plain gmtime shares one static result, which connection threads
  // could overwrite for each other.
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Computed here on its own terms, from the description of the access code.
std::string access_code(std::int64_t unix_seconds) {
  // Counts in ticks of 10000000 a second. Rounding down to a multiple of 3000000000 ticks makes
  // the code constant for 300 seconds: Unix times 900 to 1199 share one code and 1200 starts the
  // next.
  unsigned long long ticks = (static_cast<unsigned long long>(unix_seconds) + 11644473600ULL) * 10000000ULL;
  ticks -= ticks % 3000000000ULL;
  std::string input = std::to_string(ticks) + kToken;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  char hex[SHA256_DIGEST_LENGTH * 2 + 1];
  // Each call writes two digits and a terminating zero, and the next call overwrites that zero.
  // The last one lands at index 64, the final place in the 65-byte buffer. The digits are upper
  // case here, and the comparison is case-sensitive.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02X", d[i]);
  return hex;
}

// The checksum for the "audio" log line, in lower-case digits, unlike the access code.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  char hex[SHA256_DIGEST_LENGTH * 2 + 1];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// Splits the query without percent-decoding. "/p?a=1&b" gives a="1" and b="". A repeated name
// keeps its last value, and a target without '?' gives an empty map.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> q;
  auto mark = target.find('?');
  if (mark == std::string::npos) return q;
  std::stringstream ss(target.substr(mark + 1));
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    auto eq = pair.find('=');
    q[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  return q;
}

// Why the handshake is refused, or "" when it is acceptable.
std::string handshake_problem(const http::request<http::string_body>& req, const std::string& scene) {
  const std::string target(req.target());
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  if (target.rfind(kBase + "/edge/v1?", 0) != 0) return "path";
  auto q = query_of(target);
  // Looking up an absent name yields an empty string, so a missing parameter fails the same
  // comparison as a wrong one. Names are case-sensitive.
  if (q["TrustedClientToken"] != kToken) return "token";
  const auto now = service_clock(scene);
  // The code of the preceding 300-second window also passes, so a code made just before a boundary
  // survives the trip: made at 899 and checked at 901, it matches through 901 - 300 = 601, in the
  // window from 600. A code from a later window is refused.
  if (q["Sec-MS-GEC"] != access_code(now) && q["Sec-MS-GEC"] != access_code(now - 300)) return "gec";
  if (q["Sec-MS-GEC-Version"] != kVersion) return "version";
  if (!std::regex_match(q["ConnectionId"], std::regex("[0-9a-f]{32}"))) return "connection-id";
  if (req[http::field::origin] != kOrigin) return "origin";
  const std::string agent(req[http::field::user_agent]);
  if (agent.find("Mozilla/5.0") != 0 || agent.find("Chrome/143.") == std::string::npos ||
      agent.find("Edg/143.") == std::string::npos)
    return "user-agent";
  if (req[http::field::pragma] != "no-cache" || req[http::field::cache_control] != "no-cache" ||
      req[http::field::accept_language].empty())
    return "headers";
  if (req.version() != 11) return "http-version";
  return "";
}

// Splits at the first colon only, so values such as timestamps may hold more colons. Nothing is
// trimmed: "Path: ssml" gives " ssml" with its space, which then fails the comparison with "ssml".
std::map<std::string, std::string> headers_of(const std::string& block) {
  std::map<std::string, std::string> h;
  std::stringstream ss(block);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon != std::string::npos) h[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return h;
}

// A text message's headers and body, or false when it lacks the form.
bool split_message(const std::string& m, std::map<std::string, std::string>& headers, std::string& body) {
  // The first blank line ends the headers; later ones belong to the body. On failure neither
  // output is touched. On success the map is replaced, so a caller may reuse it without seeing
  // headers of the previous message.
  auto blank = m.find("\r\n\r\n");
  if (blank == std::string::npos) return false;
  headers = headers_of(m.substr(0, blank));
  body = m.substr(blank + 4);
  return true;
}

std::string text_message(const std::string& path, const std::string& request_id, const std::string& body) {
  return "X-RequestId:" + request_id + "\r\nContent-Type:application/json; charset=utf-8\r\nPath:" + path +
         "\r\n\r\n" + body;
}

std::string audio_message(const std::string& request_id, const std::string& mp3) {
  // The message opens with the length of this header block as two bytes, high byte first, and the
  // audio follows the block directly with no blank line. With a 32-digit request id the block is
  // 97 bytes, so the prefix is 0 and 97.
  const std::string head = "X-RequestId:" + request_id + "\r\nContent-Type:audio/mpeg\r\nX-StreamId:1\r\nPath:audio\r\n";
  std::string m;
  m += static_cast<char>(head.size() >> 8);
  m += static_cast<char>(head.size() & 0xFF);
  return m + head + mp3;
}

// MPEG-2 Layer III, 24 kHz, 48 kbit/s, mono frames of 144 bytes (24 ms
// each) whose payload tells the request and position apart. The hostile
// scenarios send the same amount of something else.
std::string frames(int count, int request, int first, const std::string& scene = "normal") {
  std::string out;
  // Seeded from the request and the position, so "random-audio" differs between messages yet
  // repeats for the same arguments.
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(request * 977 + first);
  for (int i = 0; i < count; ++i) {
    std::string f(144, '\0');
    f[0] = '\xFF'; f[1] = '\xF3'; f[2] = '\x64'; f[3] = '\xC4';
    // The top two bits of this byte are the channel mode: 11 is mono, 00 is stereo.
    if (scene == "stereo-audio") f[3] = '\x04';
    // The mask keeps each payload byte below 0x80, so no 0xFF there can be taken for the start of
    // a frame. Numbering by first + i lets the pattern continue from one message to the next.
    for (int k = 4; k < 144; ++k) f[k] = static_cast<char>((request * 31 + (first + i) * 7 + k) & 0x7F);
    if (scene == "random-audio")
      for (auto& c : f) c = static_cast<char>((noise = noise * 1103515245u + 12345u) >> 16);
    out += f;
  }
  return out;
}

// One metadata message holding `count` word boundaries.
std::string word_boundaries(int count, long long offset, const std::string& word) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += R"({"Type":"WordBoundary","Data":{"Offset":)" + std::to_string(offset) +
             R"(,"Duration":100000,"text":{"Text":")" + word + R"(","Length":1,"BoundaryType":"WordBoundary"}}})";
  }
  return R"({"Metadata":[)" + items + "]}";
}

// Escapes only quotes and backslashes. Its caller splits the text on whitespace, so tabs and line
// breaks do not get here.
std::string json_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

template <class WS>
void answer_speech(WS& ws, const std::string& scene) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  std::string config = beast::buffers_to_string(buffer.data());
  std::map<std::string, std::string> h;
  std::string body;
  // The order matters: split_message fills h and body, which the later terms inspect.
  if (!ws.got_text() || !split_message(config, h, body) || h["Path"] != "speech.config" ||
      h["Content-Type"] != "application/json; charset=utf-8" || h["X-Timestamp"].empty() || body != kConfigBody) {
    log_line("refused speech.config");
    ws.close(websocket::close_code::policy_error);
    return;
  }
  // read appends to the buffer, so without this the ssml message would follow the bytes of
  // speech.config.
  buffer.clear();
  ws.read(buffer);
  // Taken once the request is in, so the "answered" figure covers the configured delay and the
  // sending but not the client's time before it asked.
  const auto received = std::chrono::steady_clock::now();
  std::string ssml_message = beast::buffers_to_string(buffer.data());
  // Built once and shared by all connections. The groups are 1 voice, 2 pitch, 3 rate, 4 volume
  // and 5 text. The text may hold &, <, > and quotes only as the five named entities.
  static const std::regex kSpeak(
      "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'><voice name='([^'<>&]*)'>"
      "<prosody pitch='([+-][0-9]+Hz)' rate='([+-][0-9]+%)' volume='([+-][0-9]+%)'>(([^<>'\"&]|&(amp|lt|gt|quot|apos);)*)"
      "</prosody></voice></speak>");
  // Holds iterators into body, so body must stay unchanged until the groups have been copied out
  // or logged.
  std::smatch m;
  if (!ws.got_text() || !split_message(ssml_message, h, body) || h["Path"] != "ssml" ||
      h["Content-Type"] != "application/ssml+xml" || h["X-Timestamp"].empty() ||
      !std::regex_match(h["X-RequestId"], std::regex("[0-9a-f]{32}")) || !std::regex_match(body, m, kSpeak)) {
    log_line("refused ssml");
    ws.close(websocket::close_code::policy_error);
    return;
  }
  const std::string voice = m[1], text = m[5];
  // Counts bytes of the escaped text: "&amp;" counts as 5. Exactly 4096 is accepted.
  if (text.size() > 4096 || text.empty()) {
    log_line("refused length " + std::to_string(text.size()));
    ws.close(websocket::close_code::policy_error);
    return;
  }
  // Group 3 comes before group 2 because the log puts rate before pitch, while the markup has
  // pitch first.
  log_line("ssml " + voice + "|" + std::string(m[3]) + "|" + std::string(m[2]) + "|" + std::string(m[4]) + "|" + text);
  const std::string id = h["X-RequestId"];
  const int request = ++request_counter;

  // After the wait it returns without sending any part of a turn, so the client sees only the
  // connection end.
  if (scene == "slow") {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return;
  }
  if (options.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
  ws.text(true);
  ws.write(asio::buffer(text_message("turn.start", id, R"({"context":{"serviceTag":"stand-in"}})")));
  if (scene == "garbage") {
    ws.write(asio::buffer(std::string("this is not a message of the service")));
    return;
  }
  ws.write(asio::buffer(text_message("response", id, R"({"context":{"serviceTag":"stand-in"}})")));
  if (scene == "huge") {
    ws.binary(true);
    ws.write(asio::buffer(audio_message(id, std::string(2 << 20, '\x55'))));
    return;
  }
  if (scene == "endless-audio") {
    // Sound audio in large messages, until the client goes away.
    const std::string message = audio_message(id, frames(5000, request, 0));
    ws.binary(true);
    // Left only by an exception: write throws once the client has gone, and main's thread handler
    // catches it.
    for (;;) ws.write(asio::buffer(message));
  }
  if (scene == "many-words") {
    // About 600 kB per message, 128 MB in all, then half a second of audio.
    const std::string meta = text_message("audio.metadata", id, word_boundaries(4000, 400000, "w"));
    // Counts whole messages, so the total passes 128 MB by less than one message.
    for (std::size_t sent = 0; sent < (128u << 20); sent += meta.size()) {
      ws.text(true);
      ws.write(asio::buffer(meta));
    }
    ws.binary(true);
    // 21 frames of 24 ms make 504 ms.
    ws.write(asio::buffer(audio_message(id, frames(21, request, 0))));
    ws.text(true);
    ws.write(asio::buffer(text_message("turn.end", id, "{}")));
    beast::error_code ec;
    beast::flat_buffer rest;
    ws.read(rest, ec);
    return;
  }
  // A silent turn still sends its word timings and turn.end, and logs the checksum of no bytes.
  const bool silent = scene == "no-audio" || voice.find("Nobody") != std::string::npos;
  // One word per 10 frames (240 ms), the word 40 ms into its stretch.
  std::string sent;  // all audio, for the log's checksum
  std::stringstream words(text);
  std::string word;
  int index = 0;
  while (words >> word) {
    // Times are in units of 10000 per millisecond: word 0 starts at 400000, word 1 at 2800000, and
    // each lasts 180 ms. The LL matters for long texts: from word 895 on the product no longer
    // fits in a 32-bit int.
    std::string offset = std::to_string((index * 240 + 40) * 10000LL), duration = "1800000";
    // The two values go into the JSON as text, never parsed here, so a test can send forms no
    // integer could hold: "words=-1,1e99" gives offset -1 and duration 1e99.
    if (scene.rfind("words=", 0) == 0 && index == 0) {
      const auto comma = scene.find(',');
      offset = scene.substr(6, comma - 6);
      duration = scene.substr(comma + 1);
    }
    // Text is the word as it stood in the markup, entities included, and Length counts its bytes:
    // "R&amp;D" is sent with length 7.
    const std::string meta =
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":)" + offset +
        R"(,"Duration":)" + duration + R"(,"text":{"Text":)" + json_quote(word) + R"(,"Length":)" +
        std::to_string(word.size()) + R"(,"BoundaryType":"WordBoundary"}}}]})";
    ws.text(true);
    ws.write(asio::buffer(text_message("audio.metadata", id, meta)));
    if (!silent) {
      ws.binary(true);
      const std::string audio = frames(10, request, index * 10, scene);
      sent += audio;
      ws.write(asio::buffer(audio_message(id, audio)));
    }
    if (scene == "close-early" && index == 0) {
      // Closes the TCP socket beneath the websocket and any TLS layer, so the client gets no close
      // frame. The first word's timing and audio have been sent by then.
      beast::get_lowest_layer(ws).close();
      return;
    }
    ++index;
  }
  ws.text(true);
  ws.write(asio::buffer(text_message("audio.metadata", id,
                                     R"({"Metadata":[{"Type":"SessionEnd","Data":{"Offset":0}}]})")));
  if (!silent) {
    ws.binary(true);
    // A tail of 120 ms after the last word, so two words give 25 frames in all. index now equals
    // the number of words, which keeps the frame numbering continuous.
    const std::string audio = frames(5, request, index * 10, scene);
    sent += audio;
    ws.write(asio::buffer(audio_message(id, audio)));
    // An audio message with headers and no sound; it adds nothing to the checksum.
    ws.write(asio::buffer(audio_message(id, "")));
  }
  ws.text(true);
  ws.write(asio::buffer(text_message("turn.end", id, "{}")));
  log_line("audio " + sha256_hex(sent));
  log_line("answered " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - received).count()));
  // The client may close at once; whatever it does is fine.
  beast::error_code ec;
  beast::flat_buffer rest;
  // Waits for the client's next message or close, since returning would drop the connection while
  // the client may still be reading. The error code keeps an ordinary close from throwing.
  ws.read(rest, ec);
}

template <class Stream>
void serve(Stream& stream) {
  // Read once, before the request arrives, and passed along, so a change to the file affects only
  // connections accepted later.
  const std::string scene = scenario();
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(stream, buffer, req);

  // Sends the reason to the log only; the client sees the status, the service's Date and a fixed
  // body.
  auto refuse = [&](http::status status, const std::string& reason) {
    log_line("refused " + reason);
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::date, http_date(service_clock(scene)));
    res.set(http::field::content_type, "text/plain");
    res.body() = "refused";
    res.prepare_payload();
    res.keep_alive(false);
    http::write(stream, res);
  };

  log_line("target " + std::string(req.target()));
  std::string names;
  // Names are logged as the client spelled them, so a test can check their case too.
  for (const auto& field : req) names += (names.empty() ? "" : ",") + std::string(field.name_string());
  log_line("headers " + names);

  if (!websocket::is_upgrade(req)) {
    const std::string target(req.target());
    if (target.rfind(kBase + "/voices/list?", 0) != 0) return refuse(http::status::not_found, "path");
    // This endpoint spells the parameter in lower case, unlike the websocket one, and the lookup
    // is case-sensitive. Of the refusing scenarios only "refuse" applies here; "busy" and
    // "failing" still get the list.
    if (query_of(target)["trustedclienttoken"] != kToken) return refuse(http::status::forbidden, "token");
    if (scene == "refuse") return refuse(http::status::forbidden, "scenario");
    log_line("voices");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    if (scene == "deep-voices") {
      res.body() = std::string(15 << 20, '[');
    } else if (scene == "voices-control") {
      res.body() = R"json([
 {"Name":"Evil","ShortName":"en-US-Evil\u001b[2J\u001b[31mRed\rOver\u0085Neural","Gender":"Female\nForged line","Locale":"en-US"}
])json";
    } else res.body() = R"json([
 {"Name":"Microsoft Server Speech Text to Speech Voice (en-US, StandInNeural)","ShortName":"en-US-StandInNeural","Gender":"Female","Locale":"en-US","SuggestedCodec":"audio-24khz-48kbitrate-mono-mp3","FriendlyName":"Stand-in","Status":"GA","VoiceTag":{"ContentCategories":["General"]}},
 {"Name":"Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)","ShortName":"en-US-AriaNeural","Gender":"Female","Locale":"en-US"},
 {"Name":"Microsoft Server Speech Text to Speech Voice (de-DE, ConradNeural)","ShortName":"de-DE-ConradNeural","Gender":"Male","Locale":"de-DE"}
])json";
    res.prepare_payload();
    res.keep_alive(false);
    http::write(stream, res);
    return;
  }
  // Checked before the scenarios, so a malformed request is logged with its own reason even under
  // "busy", and "refused scenario" means that the handshake itself was acceptable.
  if (const std::string problem = handshake_problem(req, scene); !problem.empty())
    return refuse(http::status::forbidden, problem);
  if (scene == "refuse") return refuse(http::status::forbidden, "scenario");
  if (scene == "busy") return refuse(http::status::too_many_requests, "scenario");
  if (scene == "failing") return refuse(http::status::service_unavailable, "scenario");

  // Wraps the caller's stream by reference, so that stream must outlive ws.
  websocket::stream<Stream&> ws(stream);
  // Limits incoming messages only; the 2 MB of "huge" still go out.
  ws.read_message_max(1 << 20);
  // The upgrade request has already been read from the stream, so it is handed over here instead
  // of being read again.
  ws.accept(req);
  answer_speech(ws, scene);
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file, cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) { return a.substr(std::string(name).size()); };
    if (a.rfind("--port-file=", 0) == 0) port_file = value("--port-file=");
    else if (a.rfind("--control=", 0) == 0) options.control = value("--control=");
    else if (a.rfind("--scenario=", 0) == 0) options.scenario = value("--scenario=");
    else if (a.rfind("--delay-ms=", 0) == 0) options.delay_ms = std::stoi(value("--delay-ms="));
    else if (a.rfind("--tls=", 0) == 0) {
      auto both = value("--tls=");
      auto comma = both.find(',');
      cert = both.substr(0, comma);
      // Without a comma the key path is empty, and loading it below throws before the service
      // listens.
      key = comma == std::string::npos ? "" : both.substr(comma + 1);
    } else {
      std::cerr << "unknown option " << a << '\n';
      return 2;
    }
  }
  if (port_file.empty()) {
    std::cerr << "--port-file= is required\n";
    return 2;
  }
  asio::io_context ioc;
  ssl::context tls(ssl::context::tls_server);
  const bool use_tls = !cert.empty();
  if (use_tls) {
    tls.use_certificate_chain_file(cert);
    tls.use_private_key_file(key, ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, so several services can run side by side. This
  // constructor also starts listening, so the port is ready before it is published.
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  {
    // Written under another name and then renamed, so a test polling for the file never reads it
    // half written. The temporary stream closes at the end of its statement, before the rename.
    const std::string temp = port_file + ".tmp";
    std::ofstream(temp) << acceptor.local_endpoint().port() << '\n';
    std::rename(temp.c_str(), port_file.c_str());
  }
  for (;;) {
    tcp::socket socket(ioc);
    acceptor.accept(socket);
    // The thread owns the socket. tls is captured by reference, which holds because main stays in
    // this loop while connections run.
    std::thread([s = std::move(socket), use_tls, &tls]() mutable {
      try {
        // Sends small messages at once instead of holding them back to be merged, which would
        // distort timings.
        s.set_option(tcp::no_delay(true));
        if (use_tls) {
          beast::ssl_stream<tcp::socket> stream(std::move(s), tls);
          stream.handshake(ssl::stream_base::server);
          // Null when the client named no host; the log then shows "-".
          const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
          log_line(std::string("sni ") + (sni ? sni : "-"));
          serve(stream);
        } else {
          serve(s);
        }
      } catch (const std::exception&) {
        // A client that goes away is no fault of the service.
      }
    }).detach();
  }
}
