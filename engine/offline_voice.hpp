#pragma once
// Chooses the espeak-ng voice and variant that stand in for a catalogue voice.
#include <string>

#include "catalogue.hpp"

namespace engine {

struct OfflineVoice {
  std::string espeak_name;  // identifier plus "+variant", for espeak_SetVoiceByName
  double speaking_hz = 0;   // typical pitch of the variant, the base for pitch offsets
  int pitch_shift = 0;      // espeak-ng pitch steps that set apart voices sharing a variant
};

// Needs espeak-ng initialised. Throws std::runtime_error naming the
// language when espeak-ng has no voice for it.
OfflineVoice choose_offline_voice(const CatalogueVoice& voice);

// English name of a language code, e.g. "fil" -> "Filipino".
std::string language_display_name(const std::string& code);

}  // namespace engine
