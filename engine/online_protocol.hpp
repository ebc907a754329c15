#pragma once
// The read-aloud service's messages, without any networking: the request
// texts the engine sends and the parsing of what comes back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "words.hpp"

namespace engine {

// The service refuses longer text; counted in UTF-8 bytes after escaping.
constexpr std::size_t kMaxRequestBytes = 4096;

// The access code the service expects beside the token: the five-minute
// window of Windows file-time ticks for `unix_seconds`, followed by the
// token, hashed with SHA-256, upper-case hex.
std::string sec_ms_gec(std::int64_t unix_seconds, std::string_view token);

// 32 lower-case hex digits from a secure random source.
std::string random_hex_id();

// "2026-12-16T13:27:17.123Z" for the X-Timestamp header.
std::string timestamp_now();

std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);

// Escaped pieces of `text` of at most `limit` bytes each, cut at white
// space where there is any, never inside a character or an escape.
// Pieces are never blank.
std::vector<std::string> split_escaped(std::string_view text, std::size_t limit = kMaxRequestBytes);

std::string speech_config_message(const std::string& timestamp);
// `escaped_text` comes from split_escaped.
std::string ssml_message(const std::string& request_id, const std::string& timestamp,
                         std::string_view voice, std::string_view rate, std::string_view pitch,
                         std::string_view volume, std::string_view escaped_text);

// A text message split into its headers and body.
struct TextMessage {
  std::map<std::string, std::string> headers;
  std::string body;
};
// std::nullopt when the message does not have the header form.
std::optional<TextMessage> parse_text_message(std::string_view message);

// A binary message: 2-byte big-endian header length, headers, then data.
struct BinaryMessage {
  std::map<std::string, std::string> headers;
  std::string_view data;
};
std::optional<BinaryMessage> parse_binary_message(std::string_view message);

// Word boundaries of an audio.metadata body, times in ms, shifted by
// `shift_ms`. Throws std::runtime_error when the body is not readable.
std::vector<Word> parse_word_boundaries(std::string_view body, double shift_ms);

// Number of MPEG audio frames in `mp3` and their playing time in ms.
double mp3_duration_ms(std::string_view mp3);

// Parses an HTTP date ("Wed, 16 Dec 2026 13:27:17 GMT"); nullopt if unreadable.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace engine
