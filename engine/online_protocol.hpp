#pragma once
// The read-aloud service's messages, without any networking: the request
// texts the engine sends and the parsing of what comes back.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "words.hpp"

namespace engine {

// The service refuses longer text; counted in UTF-8 bytes after escaping.
constexpr std::size_t kMaxRequestBytes = 4096;

// The one format asked of the service: MPEG-2 Layer III, 24 kHz, mono,
// 48 kbit/s, which makes every frame 144 bytes and 24 ms.
constexpr std::size_t kFrameBytes = 144;
constexpr double kFrameMs = 24;
// Real audio messages are a few kilobytes; anything far larger is not the
// service talking.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Thirty minutes of that format: more than the slowest voice takes for the
// longest request, and about 11 MB held in memory at most.
constexpr std::size_t kMaxRequestAudioBytes = 30 * 60 * 1000 / 24 * kFrameBytes;
constexpr std::size_t kMaxVoiceListBytes = 16 << 20;

// A failed exchange with the service. `unreachable` is true when no answer
// came at all (no name, no route, refused, no secure connection), which is
// when the automatic voice source speaks offline instead.
struct ServiceError : std::runtime_error {
  ServiceError(const std::string& message, bool unreachable_)
      : std::runtime_error(message), unreachable(unreachable_) {}
  bool unreachable;
};

// The access code the service expects beside the token: the five-minute
// window of Windows file-time ticks for `unix_seconds`, followed by the
// token, hashed with SHA-256, upper-case hex.
std::string sec_ms_gec(std::int64_t unix_seconds, std::string_view token);

// 32 lower-case hex digits from a secure random source.
std::string random_hex_id();

// "2026-12-16T13:27:17.123Z" for the X-Timestamp header.
std::string timestamp_now();

// Every byte but the unreserved ones (letters, digits, -._~) as %XX, so a
// setting cannot add query parameters of its own.
std::string percent_encode(std::string_view value);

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

// Word boundaries of an audio.metadata body, in ms from the start of the
// request's audio. Throws ServiceError when the body is not readable JSON
// within its bounds, or a time is not a number of zero or more.
std::vector<Word> parse_word_boundaries(std::string_view body);

// The number of frames when `mp3` is whole frames of the one format asked
// for and nothing else; std::nullopt otherwise.
std::optional<std::size_t> count_frames(std::string_view mp3);

// The answer to one request as it arrives, checked at every message so
// that nothing the service sends grows beyond what the request can need.
struct Answer {
  std::size_t sent_bytes = 0;  // the escaped text of the request
  std::string audio;
  std::vector<Word> words;     // ms from the start of this answer's audio
  std::size_t word_text_bytes = 0;
  bool ended = false;          // turn.end came
};

// Takes one whole WebSocket message (`text` for a text frame). Throws
// ServiceError for a message that is not understood, audio beyond thirty
// minutes, or more word timings than the text sent can hold.
void take_message(Answer& answer, std::string_view message, bool text);

// Checks the finished answer: some audio, all of it frames of the format
// asked for, and no more words than frames, none starting after the audio
// ends (durations are cut at its end). Throws ServiceError; `voice` is
// named when no audio came. Returns the audio's playing time in ms.
double finish_answer(Answer& answer, std::string_view voice);

// The service's voice list mapped to a JSON array of {name, shortName,
// gender, locale}, bounded in depth and size before it is built. Throws
// ServiceError.
std::string map_voice_list(std::string_view body);

// Parses an HTTP date ("Wed, 16 Dec 2026 13:27:17 GMT"); nullopt if unreadable.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace engine
