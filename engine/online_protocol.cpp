/*
 * Builds the texts sent to the read-aloud service and turns its replies into audio, word timings
 * and a voice list. Text goes through split_escaped, which escapes and cuts it, and each piece
 * then fits into one ssml_message. The replies to a piece are fed one by one to take_message,
 * which gathers them in an Answer until turn.end; finish_answer then checks the whole and trims
 * the timings. Replies are bounded in size before they are parsed, and a bad one ends in a
 * ServiceError.
 */
#include "online_protocol.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "json_limits.hpp"

namespace engine {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kMaxHeaderBytes = 8192;
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Length of the UTF-8 sequence that starts with `lead`; the text has been
// cleaned before, so sequences are whole.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A byte that cannot start a sequence counts as one, so loops that step by this length always
  // move on.
  return 1;
}

// A fixed ASCII set, unlike std::isspace, which depends on the locale and is undefined for
// negative char values such as UTF-8 bytes.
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
    // Without a further line break the rest was the last line; emptying the block ends the loop.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    // A repeated header keeps its last value. Names are case-sensitive, so only "Path" spelled
    // just so satisfies the parsers below.
    headers[std::string(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return headers;
}

}  // namespace

std::string sec_ms_gec(std::int64_t unix_seconds, std::string_view token) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
  constexpr std::int64_t kWindow = 3'000'000'000;         // five minutes in 100-ns ticks
  std::int64_t ticks = (unix_seconds + kEpochDifference) * 10'000'000;
  // Rounding down gives one code for a whole window: unix_seconds 0 to 299 all give
  // 116444736000000000 ticks, and 300 gives 116444739000000000.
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
  // Any result but 1 means the buffer was not filled with random bytes, so no id is made from it.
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
  // Taken from the same clock reading as the seconds, so the two parts belong to the same moment.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// Works byte by byte, so a rate of "+0%" becomes "%2B0%25" and a two-byte character becomes two
// escapes.
std::string percent_encode(std::string_view value) {
  std::string out;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHexUpper[b >> 4];
      out += kHexUpper[b & 15];
    }
  }
  return out;
}

// Both quote characters are escaped because ssml_message puts values inside quoted attributes.
// Escaping twice changes the text: "&amp;" would become "&amp;amp;".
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
          // Stepping past the whole entity keeps its result from being read again: "&amp;lt;"
          // becomes "&lt;", not "<". Entities outside the table, such as "&#39;", are copied
          // unchanged.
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

// Fills each piece with as many whole words as fit. With a limit of 7, "ab cd efgh" gives "ab cd"
// and "efgh", since joining all would take 10 bytes. The limit must be at least 6, the length of
// "&quot;", for every escape to fit in a piece.
std::vector<std::string> split_escaped(std::string_view text, std::size_t limit) {
  std::vector<std::string> pieces;
  std::string piece;  // escaped words joined by single spaces
  // Does nothing for an empty piece, so it can be called before the first word and after the last.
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
    // A sequence cut off by the end of the text would otherwise carry the position past it.
    end = std::min(end, text.size());
    // Escaped before it is measured, because the limit counts escaped bytes: "a&b" takes 7, not 3.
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
        // xml_escape has replaced every bare ampersand, so one found here starts an escape and its
        // semicolon is there to find.
        std::size_t len = word[p] == '&' ? word.find(';', p) - p + 1
                                         : sequence_length(static_cast<unsigned char>(word[p]));
        if (cut.size() + len > limit) {
          pieces.push_back(std::move(cut));
          // A moved-from string has unspecified content, so it is emptied before it is used again.
          cut.clear();
        }
        cut.append(word, p, len);
        p += len;
      }
      // The remainder stays open, so the next word can still join it.
      piece = std::move(cut);
    }
  }
  flush();
  return pieces;
}

// Switches on the word boundaries that parse_word_boundaries reads. The output format must agree
// with kFrameBytes, kFrameMs and the header test in count_frames, or finish_answer refuses the
// audio.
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
  // Goes in as it is, because split_escaped has escaped it; the other values are escaped here.
  m += escaped_text;
  m += "</prosody></voice></speak>";
  return m;
}

std::optional<TextMessage> parse_text_message(std::string_view message) {
  const auto blank = message.find("\r\n\r\n");
  // The service's headers are a few lines; a block of thousands is not it.
  if (blank == std::string_view::npos || blank > kMaxHeaderBytes) return std::nullopt;
  TextMessage m{parse_headers(message.substr(0, blank)), std::string(message.substr(blank + 4))};
  // Guarantees the header, so take_message can use at("Path") without a check of its own.
  if (!m.headers.count("Path")) return std::nullopt;
  return m;
}

std::optional<BinaryMessage> parse_binary_message(std::string_view message) {
  if (message.size() < 2) return std::nullopt;
  // The casts keep bytes of 0x80 and above from turning negative: 0x00 0x80 gives 128.
  const std::size_t length = (static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]);
  if (length > message.size() - 2 || length > kMaxHeaderBytes) return std::nullopt;
  // The data is a view into the message and is valid only as long as that is; take_message copies
  // it at once.
  BinaryMessage m{parse_headers(message.substr(2, length)), message.substr(2 + length)};
  if (!m.headers.count("Path")) return std::nullopt;
  return m;
}

std::vector<Word> parse_word_boundaries(std::string_view body) {
  // The false marks a service that did answer, so this failure does not count as unreachable.
  const ServiceError unreadable("The online voice service sent word timings that are not readable.", false);
  // A message holds a handful of boundaries, each a few levels deep.
  if (!json_within(body, {8, 100'000})) throw unreadable;
  // With exceptions switched off, bad JSON comes back as a discarded value and is reported like
  // the other faults.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw unreadable;
  const auto metadata = j.find("Metadata");
  if (metadata == j.end() || !metadata->is_array()) throw unreadable;
  std::vector<Word> words;
  for (const auto& item : *metadata) {
    if (!item.is_object()) continue;
    const auto type = item.find("Type");
    // Other kinds of metadata are skipped, while a WordBoundary with missing or bad times fails
    // the whole message.
    if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != "WordBoundary")
      continue;
    const auto data = item.find("Data");
    if (data == item.end() || !data->is_object()) throw unreadable;
    // Times come in 100-ns ticks. Kept as doubles until they are known to
    // lie within the audio, so no value converts out of range.
    const auto ms = [&](const char* key) {
      const auto v = data->find(key);
      if (v == data->end() || !v->is_number()) throw unreadable;
      const double ticks = v->get<double>();
      if (!std::isfinite(ticks) || ticks < 0) throw unreadable;
      // 1,250,000 ticks become 125 ms.
      return ticks / 10'000;
    };
    Word w;
    w.offset = ms("Offset");
    w.duration = ms("Duration");
    if (const auto t = data->find("text"); t != data->end() && t->is_object())
      if (const auto text = t->find("Text"); text != t->end() && text->is_string())
        w.text = xml_unescape(text->get_ref<const std::string&>());
    // A word without text is kept with its times and an empty string.
    words.push_back(std::move(w));
  }
  return words;
}

std::optional<std::size_t> count_frames(std::string_view mp3) {
  if (mp3.empty() || mp3.size() % kFrameBytes != 0) return std::nullopt;
  for (std::size_t i = 0; i < mp3.size(); i += kFrameBytes) {
    // Reading up to i + 3 stays in range because the size is a multiple of the frame length.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(mp3[i + k]); };
    // Frame sync, MPEG-2, Layer III (with or without CRC); 48 kbit/s,
    // 24 kHz, no padding (the frame is exactly 144 bytes); one channel.
    if (b(0) != 0xFF || (b(1) & 0xFE) != 0xF2 || (b(2) & 0xFE) != 0x64 || (b(3) & 0xC0) != 0xC0)
      return std::nullopt;
  }
  return mp3.size() / kFrameBytes;
}

void take_message(Answer& answer, std::string_view message, bool text) {
  const ServiceError not_understood("The online voice service sent a message that is not understood.", false);
  if (message.size() > kMaxMessageBytes)
    throw ServiceError("The online voice service sent a message larger than 1 MB.", false);
  // Nothing may follow turn.end, not even another turn.end.
  if (answer.ended) throw not_understood;
  if (!text) {
    const auto binary = parse_binary_message(message);
    if (!binary || binary->headers.at("Path") != "audio") throw not_understood;
    // This check keeps the stored audio within the limit, so the subtraction cannot wrap below
    // zero.
    if (binary->data.size() > kMaxRequestAudioBytes - answer.audio.size())
      throw ServiceError("The online voice service sent more than 30 minutes of audio for one request.", false);
    answer.audio.append(binary->data);
    return;
  }
  const auto m = parse_text_message(message);
  if (!m) throw not_understood;
  const std::string& path = m->headers.at("Path");
  if (path == "turn.end") {
    answer.ended = true;
    return;
  }
  // Text messages with other paths are accepted and ignored.
  if (path != "audio.metadata") return;
  for (Word& w : parse_word_boundaries(m->body)) {
    // Each word is some of the text sent, so neither their number nor
    // their letters can exceed its bytes (with room for a service that
    // spells a number out).
    answer.word_text_bytes += w.text.size();
    // For 10 bytes sent, at most 26 words and 104 bytes of word text pass. The caller must set
    // sent_bytes before the first message for these bounds to fit the request.
    if (answer.words.size() >= answer.sent_bytes + 16 || answer.word_text_bytes > 4 * answer.sent_bytes + 64)
      throw ServiceError("The online voice service sent more word timings than its text holds.", false);
    answer.words.push_back(std::move(w));
  }
}

double finish_answer(Answer& answer, std::string_view voice) {
  if (answer.audio.empty())
    throw ServiceError("The online voice service sent no audio; it may not know the voice \"" +
                           std::string(voice.substr(0, 60)) + "\".",
                       false);
  const auto frames = count_frames(answer.audio);
  if (!frames)
    throw ServiceError("The online voice service sent audio that is not MP3 of the format asked for.", false);
  // 288 bytes are 2 frames, or 48 ms.
  const double audio_ms = static_cast<double>(*frames) * kFrameMs;
  const ServiceError misfit("The online voice service sent word timings that do not fit its audio.", false);
  // Even a fast voice takes several frames for a word.
  if (answer.words.size() > *frames) throw misfit;
  for (Word& w : answer.words) {
    if (w.offset > audio_ms) throw misfit;
    // The offset is known to lie within the audio, so the result is not negative: in 48 ms of
    // audio, a word at 40 lasting 20 is cut to 8.
    w.duration = std::min(w.duration, audio_ms - w.offset);
  }
  return audio_ms;
}

std::string map_voice_list(std::string_view body) {
  const ServiceError unreadable("The online voice service sent a voice list that is not readable.", false);
  // A few hundred voices of a dozen members each; the depth and count are
  // checked before anything is built.
  if (body.size() > kMaxVoiceListBytes || !json_within(body, {8, 200'000})) throw unreadable;
  const auto list = nlohmann::json::parse(body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) throw unreadable;
  // The ordered type keeps members in the order they are added; the plain one would sort them by
  // name.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& v : list) {
    if (!v.is_object()) continue;
    // Gives an empty string for a missing or non-string member, so only ShortName is required of
    // an entry.
    auto text = [&](const char* key) {
      auto it = v.find(key);
      return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text("ShortName").empty()) continue;
    nlohmann::ordered_json entry;
    entry["name"] = text("Name");
    entry["shortName"] = text("ShortName");
    entry["gender"] = text("Gender");
    entry["locale"] = text("Locale");
    out.push_back(std::move(entry));
  }
  // Also reached when entries came but none had a ShortName.
  if (out.empty()) throw ServiceError("The online voice service sent an empty voice list.", false);
  return out.dump(2) + "\n";
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::tm tm{};
  // strptime needs a terminated string, which a view does not promise.
  const std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (!end) return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the local zone: "Thu, 01 Jan 1970
  // 00:05:00 GMT" gives 300.
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace engine
