// Word-timing files as the engine (or anything else) may have left them:
// parsed, grouped into cues and written as SRT and WebVTT.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/subtitles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto words = narrafon::parse_word_timings(text);
  std::vector<narrafon::Cue> cues;
  narrafon::group_cues(words, cues);
  for (const auto& cue : cues)
    if (cue.text.empty()) std::abort();
  const std::string srt = narrafon::render_cues(cues, false);
  const std::string vtt = narrafon::render_cues(cues, true);
  if (vtt.rfind("WEBVTT\n\n", 0) != 0) std::abort();
  for (const auto& w : words) {
    narrafon::format_cue_time(w.offset, ',');
    narrafon::format_cue_time(w.offset + w.duration, '.');
  }
  return 0;
}
