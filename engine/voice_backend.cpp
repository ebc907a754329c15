/*
 * Runs a callback on a freshly made backend, online or offline, and decides when offline may step
 * in.
 */
#include "voice_backend.hpp"

#include "online_protocol.hpp"

namespace engine {

VoiceSource with_backend(VoiceSource source, const EngineSettings& settings,
                         const std::function<void(VoiceBackend&)>& use) {
  if (source == VoiceSource::offline) {
    use(*make_offline_backend());
    return VoiceSource::offline;
  }
  try {
    use(*make_online_backend(settings));
    return VoiceSource::online;
  } catch (const ServiceError& e) {
    if (source != VoiceSource::automatic || !e.unreachable) throw;
  }
  // This can be the second run of `use`, which must tolerate starting over.
  use(*make_offline_backend());
  return VoiceSource::offline;
}

}  // namespace engine
