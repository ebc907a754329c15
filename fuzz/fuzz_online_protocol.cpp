// What the online voice service sends, as a hostile service could send it:
// a run of messages through the checks that take them and the answer's
// final check, the voice list, and the request-side text helpers. Nothing
// may grow past its bound, and what passes must be sound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "online_protocol.hpp"
#include "words.hpp"

namespace {

// Messages framed as: one flag byte (low bit: a text message), a two-byte
// length, then that many bytes.
void messages(std::string_view in) {
  engine::Answer answer;
  answer.sent_bytes = 1 + in.size() % engine::kMaxRequestBytes;
  try {
    while (in.size() >= 3 && !answer.ended) {
      const bool text = in[0] & 1;
      const std::size_t length = (static_cast<unsigned char>(in[1]) << 8) | static_cast<unsigned char>(in[2]);
      in.remove_prefix(3);
      const std::string_view message = in.substr(0, length);
      in.remove_prefix(message.size());
      engine::take_message(answer, message, text);
      if (answer.audio.size() > engine::kMaxRequestAudioBytes) std::abort();
      if (answer.words.size() > answer.sent_bytes + 16) std::abort();
    }
    const double audio_ms = engine::finish_answer(answer, "en-US-AriaNeural");
    if (audio_ms <= 0 || answer.words.size() * engine::kFrameMs > audio_ms) std::abort();
    for (const auto& w : answer.words)
      if (!(w.offset >= 0 && w.duration >= 0 && w.offset + w.duration <= audio_ms + 1e-6)) std::abort();
    const auto back = nlohmann::json::parse(engine::words_json(answer.words));
    for (const auto& w : back)
      if (w["offset"].get<long long>() < 0 || w["offset"].get<long long>() + w["duration"].get<long long>() >
                                                   static_cast<long long>(audio_ms) + 1)
        std::abort();
  } catch (const engine::ServiceError&) {
  }
}

void voice_list(std::string_view in) {
  try {
    const auto list = nlohmann::json::parse(engine::map_voice_list(in));
    if (!list.is_array() || list.empty()) std::abort();
    for (const auto& v : list)
      if (v.size() != 4 || v["shortName"].get<std::string>().empty()) std::abort();
  } catch (const engine::ServiceError&) {
  }
}

void request_text(std::string_view in) {
  for (const auto& piece : engine::split_escaped(in, 64)) {
    if (piece.empty()) std::abort();
    engine::xml_unescape(piece);
  }
  for (char c : engine::percent_encode(in))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
          c == '_' || c == '~' || c == '%'))
      std::abort();
  engine::parse_http_date(in);
  engine::count_frames(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: messages(in); break;
    case 1: voice_list(in); break;
    default: request_text(in); break;
  }
  return 0;
}
