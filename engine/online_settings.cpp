#include "online_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "json_limits.hpp"

namespace engine {
namespace {

// The same data root the core uses, so the page's choice reaches the engine.
std::string settings_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/com.narrafon.tts/engine.json";
}

void take_string(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) out = it->get<std::string>();
}

void take_seconds(const nlohmann::json& j, const char* key, int& out, int most = 600) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number() && it->get<double>() >= 1 && it->get<double>() <= most)
    out = static_cast<int>(it->get<double>());
}

enum class ReadResult { ok, missing, refused };

// The file's text, read without waiting on a FIFO and without reading a
// device or a file far larger than settings ever are.
ReadResult read_small_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::refused;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxSettingsBytes)) {
    ::close(fd);
    return ReadResult::refused;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0 ? ReadResult::ok : ReadResult::refused;
    }
    text.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is no better than a large one.
    if (text.size() > kMaxSettingsBytes) {
      ::close(fd);
      return ReadResult::refused;
    }
  }
}

bool has_control(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

bool parse_voice_source(std::string_view text, VoiceSource& out) {
  if (text == "auto") out = VoiceSource::automatic;
  else if (text == "online") out = VoiceSource::online;
  else if (text == "offline") out = VoiceSource::offline;
  else return false;
  return true;
}

const char* voice_source_name(VoiceSource s) {
  switch (s) {
    case VoiceSource::online: return "online";
    case VoiceSource::offline: return "offline";
    default: return "auto";
  }
}

EngineSettings parse_settings(std::string_view json_text) {
  // The file is flat; the depth bound only keeps a hostile one cheap.
  if (json_text.size() > kMaxSettingsBytes || !json_within(json_text, {16, 10'000}))
    throw std::runtime_error("not a settings file");
  const auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("not a JSON object");
  EngineSettings s;
  if (auto it = j.find("voiceSource"); it != j.end() && it->is_string())
    parse_voice_source(it->get<std::string>(), s.voice_source);
  take_string(j, "token", s.token);
  take_string(j, "version", s.version);
  take_string(j, "userAgent", s.user_agent);
  take_string(j, "origin", s.origin);
  take_string(j, "endpoint", s.endpoint);
  take_seconds(j, "connectTimeoutSeconds", s.connect_timeout_s);
  take_seconds(j, "requestTimeoutSeconds", s.request_timeout_s);
  take_seconds(j, "pieceTimeoutSeconds", s.piece_timeout_s, 3600);
  return s;
}

EngineSettings load_settings() {
  EngineSettings s;
  const std::string path = settings_path();
  if (!path.empty()) {
    std::string text;
    ReadResult read = read_small_file(path, text);
    if (read == ReadResult::ok) {
      try {
        s = parse_settings(text);
      } catch (const std::exception&) {
        read = ReadResult::refused;
      }
    }
    if (read == ReadResult::refused)
      std::cerr << "warning: " << path << " is not a readable settings file; using the defaults.\n";
  }
  if (const char* env = std::getenv("NARRAFON_VOICE_SOURCE"); env && *env) {
    if (!parse_voice_source(env, s.voice_source))
      throw std::runtime_error("NARRAFON_VOICE_SOURCE must be auto, online or offline.");
  }
  if (const char* env = std::getenv("NARRAFON_SPEECH_ENDPOINT"); env && *env) s.endpoint = env;
  return s;
}

void check_request_settings(const EngineSettings& s) {
  const std::pair<const char*, const std::string*> members[] = {
      {"token", &s.token}, {"version", &s.version}, {"userAgent", &s.user_agent}, {"origin", &s.origin}};
  for (const auto& [name, value] : members)
    if (has_control(*value))
      throw std::runtime_error(std::string("The engine setting ") + name +
                               " holds a control character; correct it in engine.json.");
}

Endpoint parse_endpoint(std::string_view url) {
  const std::runtime_error bad(
      "The speech endpoint setting is not a wss:// address (ws:// only for this machine).");
  Endpoint e;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    e.tls = false;
    rest = url.substr(5);
  } else {
    throw bad;
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // The path goes into the request line as it is: nothing that would end
  // it, start a query or break the line.
  if (authority.empty() || authority.find('@') != std::string_view::npos ||
      path.find_first_of("?# ") != std::string_view::npos || has_control(path))
    throw bad;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw bad;
    e.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw bad;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    e.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (e.host.empty()) throw bad;
  for (char c : e.host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) throw bad;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535)
      throw bad;
    e.port = std::string(port);
  } else {
    e.port = e.tls ? "443" : "80";
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  e.path = std::string(path);
  if (!e.tls && !is_loopback(e.host))
    throw std::runtime_error("A plain ws:// speech endpoint is accepted only for this machine (loopback).");
  return e;
}

std::string masked(std::string_view secret) {
  if (secret.size() <= 8) return "…";
  return std::string(secret.substr(0, 4)) + "…";
}

}  // namespace engine
