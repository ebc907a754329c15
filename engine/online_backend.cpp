// The online backend: the read-aloud service's neural voices.
#include "one_line.hpp"
#include "online_voice.hpp"
#include "voice_backend.hpp"

namespace engine {
namespace {

class OnlineBackend final : public VoiceBackend {
 public:
  // Keeps its own copy of the settings, so the caller's object may go away before the backend
  // does.
  explicit OnlineBackend(const EngineSettings& settings) : settings_(settings) {}

  Spoken synthesize(const SpeechRequest& r, std::FILE* mp3) override {
    auto words = synthesize_online(settings_, {r.voice, r.rate, r.pitch, r.volume, to_utf8(r.text)}, mp3);
    // The loudness record stays empty even when the request asks for one, so run_synthesize writes
    // none for an online voice.
    return {std::move(words), "online voice " + one_line(r.voice, 60)};
  }

  std::string voice_list() override { return online_voice_list(settings_); }

 private:
  EngineSettings settings_;
};

}  // namespace

std::unique_ptr<VoiceBackend> make_online_backend(const EngineSettings& settings) {
  return std::make_unique<OnlineBackend>(settings);
}

}  // namespace engine
