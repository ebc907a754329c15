#pragma once
// Rate, pitch and volume texts ("+25%", "-10Hz") as espeak-ng parameters.
#include <string>
#include <string_view>

namespace engine {

struct Prosody {
  int rate = 175;   // words per minute
  int pitch = 50;   // 0..100, 50 is the voice's own pitch
  int volume = 100; // 0..200, 100 is normal
};

// Each throws std::runtime_error with a one-line message for a malformed text.
// `option` names the option in that message.
int parse_signed_setting(std::string_view text, std::string_view unit, std::string_view option);

// speaking_hz is the voice's typical speaking pitch, which an offset in Hz
// is taken relative to; pitch_shift moves the voice's neutral pitch.
Prosody make_prosody(std::string_view rate, std::string_view pitch, std::string_view volume,
                     double speaking_hz, int pitch_shift = 0);

}  // namespace engine
