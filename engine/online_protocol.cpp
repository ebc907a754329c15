#include "online_protocol.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace engine {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Length of the UTF-8 sequence that starts with `lead`; the text has been
// cleaned before, so sequences are whole.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::map<std::string, std::string> parse_headers(std::string_view block) {
  std::map<std::string, std::string> headers;
  while (!block.empty()) {
    auto end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    headers[std::string(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return headers;
}

}  // namespace

std::string sec_ms_gec(std::int64_t unix_seconds, std::string_view token) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
  constexpr std::int64_t kWindow = 3'000'000'000;         // five minutes in 100-ns ticks
  std::int64_t ticks = (unix_seconds + kEpochDifference) * 10'000'000;
  ticks -= ticks % kWindow;
  const std::string input = std::to_string(ticks) + std::string(token);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::string out;
  for (unsigned char b : digest) {
    out += kHexUpper[b >> 4];
    out += kHexUpper[b & 15];
  }
  return out;
}

std::string random_hex_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No secure random numbers available.");
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::vector<std::string> split_escaped(std::string_view text, std::size_t limit) {
  std::vector<std::string> pieces;
  std::string piece;  // escaped words joined by single spaces
  auto flush = [&] {
    std::string t = trim(piece);
    if (!t.empty()) pieces.push_back(std::move(t));
    piece.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of white space only separate words: the service does not read them.
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) end += sequence_length(static_cast<unsigned char>(text[end]));
    end = std::min(end, text.size());
    const std::string word = xml_escape(text.substr(i, end - i));
    i = end;
    if (!piece.empty() && piece.size() + 1 + word.size() <= limit) {
      piece += ' ';
      piece += word;
    } else if (word.size() <= limit) {
      flush();
      piece = word;
    } else {
      // One written word longer than the limit: cut it between characters,
      // keeping each escape whole.
      flush();
      std::string cut;
      for (std::size_t p = 0; p < word.size();) {
        std::size_t len = word[p] == '&' ? word.find(';', p) - p + 1
                                         : sequence_length(static_cast<unsigned char>(word[p]));
        if (cut.size() + len > limit) {
          pieces.push_back(std::move(cut));
          cut.clear();
        }
        cut.append(word, p, len);
        p += len;
      }
      piece = std::move(cut);
    }
  }
  flush();
  return pieces;
}

std::string speech_config_message(const std::string& timestamp) {
  return "X-Timestamp:" + timestamp +
         "\r\nContent-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n"
         R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false","wordBoundaryEnabled":"true"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})";
}

std::string ssml_message(const std::string& request_id, const std::string& timestamp, std::string_view voice,
                         std::string_view rate, std::string_view pitch, std::string_view volume,
                         std::string_view escaped_text) {
  std::string m = "X-RequestId:" + request_id + "\r\nContent-Type:application/ssml+xml\r\nX-Timestamp:" +
                  timestamp + "\r\nPath:ssml\r\n\r\n";
  m += "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'><voice name='";
  m += xml_escape(voice);
  m += "'><prosody pitch='" + xml_escape(pitch) + "' rate='" + xml_escape(rate) + "' volume='" +
       xml_escape(volume) + "'>";
  m += escaped_text;
  m += "</prosody></voice></speak>";
  return m;
}

std::optional<TextMessage> parse_text_message(std::string_view message) {
  const auto blank = message.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  TextMessage m{parse_headers(message.substr(0, blank)), std::string(message.substr(blank + 4))};
  if (!m.headers.count("Path")) return std::nullopt;
  return m;
}

std::optional<BinaryMessage> parse_binary_message(std::string_view message) {
  if (message.size() < 2) return std::nullopt;
  const std::size_t length = (static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]);
  if (length > message.size() - 2) return std::nullopt;
  BinaryMessage m{parse_headers(message.substr(2, length)), message.substr(2 + length)};
  if (!m.headers.count("Path")) return std::nullopt;
  return m;
}

std::vector<Word> parse_word_boundaries(std::string_view body, double shift_ms) {
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("Metadata") || !j["Metadata"].is_array())
    throw std::runtime_error("The online voice service sent word timings that are not readable.");
  std::vector<Word> words;
  for (const auto& item : j["Metadata"]) {
    if (!item.is_object() || item.value("Type", "") != "WordBoundary") continue;
    const auto& data = item.value("Data", nlohmann::json::object());
    if (!data.is_object() || !data.contains("Offset") || !data["Offset"].is_number() ||
        !data.contains("Duration") || !data["Duration"].is_number())
      throw std::runtime_error("The online voice service sent word timings that are not readable.");
    std::string text;
    if (auto t = data.find("text"); t != data.end() && t->is_object() && t->contains("Text") &&
                                    (*t)["Text"].is_string())
      text = (*t)["Text"].get<std::string>();
    words.push_back(Word{data["Offset"].get<double>() / 10'000 + shift_ms,
                         data["Duration"].get<double>() / 10'000, xml_unescape(text)});
  }
  return words;
}

double mp3_duration_ms(std::string_view mp3) {
  static const int kBitrates[2][16] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},  // MPEG-1
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};    // MPEG-2 and 2.5
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  double ms = 0;
  std::size_t i = 0;
  while (i + 4 <= mp3.size()) {
    const auto b1 = static_cast<unsigned char>(mp3[i + 1]);
    const auto b2 = static_cast<unsigned char>(mp3[i + 2]);
    const int version = (b1 >> 3) & 3;
    const int layer = (b1 >> 1) & 3;
    const int bitrate_index = b2 >> 4;
    const int rate_index = (b2 >> 2) & 3;
    if (static_cast<unsigned char>(mp3[i]) != 0xFF || (b1 & 0xE0) != 0xE0 || version == 1 || layer != 1 ||
        bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
      ++i;
      continue;
    }
    const bool mpeg1 = version == 3;
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][bitrate_index] * 1000;
    const int rate = kRates[version][rate_index];
    const int samples = mpeg1 ? 1152 : 576;
    const std::size_t length = (samples / 8) * bitrate / rate + ((b2 >> 1) & 1);
    ms += samples * 1000.0 / rate;
    i += length;
  }
  return ms;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::tm tm{};
  const std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (!end) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace engine
