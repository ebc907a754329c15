#pragma once
// Speech synthesis with espeak-ng, encoded straight to MP3 with LAME.
#include <cstdio>
#include <string>
#include <vector>

#include "prosody.hpp"
#include "words.hpp"

namespace engine {

// Loads espeak-ng's data; throws std::runtime_error on failure.
void init_espeak();

struct SpeechResult {
  std::vector<Word> words;  // times as heard when the MP3 is played
  double audio_ms = 0;      // playing time of the MP3 written
  // The PCM's loudness record (see pcm_loudness.hpp) when asked for.
  std::string loudness_record;
};

// Speaks `text` with the espeak-ng voice `espeak_name` and writes MPEG-2
// Layer III frames (24 kHz, mono, 48 kbit/s CBR, no tags) to `mp3`.
// With `measure`, the PCM is measured on its way to the encoder.
// Throws std::runtime_error with a one-line message on failure.
SpeechResult synthesize(const std::u32string& text, const std::string& espeak_name,
                        const Prosody& prosody, std::FILE* mp3, bool measure);

}  // namespace engine
