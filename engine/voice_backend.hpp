#pragma once
// The engine's voice backends: the online service and the offline voices
// behind one interface, and the one rule that picks between them.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online_settings.hpp"
#include "words.hpp"

namespace engine {

struct SpeechRequest {
  std::string voice;                // a catalogue short name
  std::string rate, pitch, volume;  // "+0%", "+0Hz", "+0%", already checked
  std::u32string text;              // cleaned, never blank
  bool measure_loudness = false;    // a backend that hears the PCM measures it
};

struct Spoken {
  std::vector<Word> words;  // ms from the start of the written audio
  std::string note;         // for people reading standard output
  // The loudness record of the audio written; empty when the backend never
  // had its PCM (the online voices) or none was asked for.
  std::string loudness_record;
};

class VoiceBackend {
 public:
  virtual ~VoiceBackend() = default;
  // Writes MPEG-2 Layer III frames (24 kHz, mono, 48 kbit/s, no tags) to
  // `mp3` and returns the word timings. Writes nothing when it fails before
  // any audio exists, so another backend may still use `mp3`.
  virtual Spoken synthesize(const SpeechRequest& request, std::FILE* mp3) = 0;
  // The voices as a JSON array of {name, shortName, gender, locale}.
  virtual std::string voice_list() = 0;
};

std::unique_ptr<VoiceBackend> make_online_backend(const EngineSettings& settings);
std::unique_ptr<VoiceBackend> make_offline_backend();

// Runs `use` with the backend `source` names and returns the source that
// served. Automatic tries the service and turns to the offline voices only
// when the service cannot be reached at all; a service that answers with a
// refusal is reported, never replaced.
VoiceSource with_backend(VoiceSource source, const EngineSettings& settings,
                         const std::function<void(VoiceBackend&)>& use);

}  // namespace engine
