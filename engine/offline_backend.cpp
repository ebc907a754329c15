// The offline backend: espeak-ng speaks a stand-in for the catalogue voice
// and LAME encodes.
#include <stdexcept>

#include "catalogue.hpp"
#include "offline_voice.hpp"
#include "one_line.hpp"
#include "prosody.hpp"
#include "speech.hpp"
#include "voice_backend.hpp"

namespace engine {
namespace {

class OfflineBackend final : public VoiceBackend {
 public:
  Spoken synthesize(const SpeechRequest& r, std::FILE* mp3) override {
    const auto voice = find_voice(r.voice);
    if (!voice) throw std::runtime_error("Unknown voice " + in_quotes(r.voice) + ".");
    // choose_offline_voice reads espeak-ng's list of voices, so the library has to be started
    // first; an unknown catalogue name has already failed by then.
    init_espeak();
    const OfflineVoice offline = choose_offline_voice(*voice);
    // The variant's own pitch is the base for the pitch offset, so the voice is chosen before the
    // prosody is worked out.
    const Prosody prosody = make_prosody(r.rate, r.pitch, r.volume, offline.speaking_hz, offline.pitch_shift);
    // The qualifier is needed: inside the class a plain synthesize would name this method.
    SpeechResult result = engine::synthesize(r.text, offline.espeak_name, prosody, mp3, r.measure_loudness);
    Spoken spoken{std::move(result.words),
                  "offline voice " + offline.espeak_name + ", rate " + std::to_string(prosody.rate) +
                      " wpm, pitch " + std::to_string(prosody.pitch) + ", volume " + std::to_string(prosody.volume),
                  std::move(result.loudness_record)};
    return spoken;
  }

  // Comes from the built-in catalogue, so this does not start espeak-ng.
  std::string voice_list() override { return std::string(catalogue_json()); }
};

}  // namespace

std::unique_ptr<VoiceBackend> make_offline_backend() { return std::make_unique<OfflineBackend>(); }

}  // namespace engine
