/*
 * Turns signed texts such as "+25%" into whole-number espeak-ng parameters: malformed text throws,
 * while a value that parses but goes too far is clamped to the nearest limit.
 */
#include "prosody.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <espeak-ng/speak_lib.h>

namespace engine {

int parse_signed_setting(std::string_view text, std::string_view unit, std::string_view option) {
  const std::string example = unit == "Hz" ? "+0Hz" : "+0%";
  auto bad = [&] {
    return std::runtime_error("Invalid " + std::string(option) + " value \"" + std::string(text) +
                              "\": expected a sign, a whole number and \"" + std::string(unit) +
                              "\", e.g. " + example + ".");
  };
  // The length check runs first so that text[0] and the suffix stay in bounds.
  if (text.size() < 2 + unit.size() || (text[0] != '+' && text[0] != '-') ||
      text.substr(text.size() - unit.size()) != unit)
    throw bad();
  const auto digits = text.substr(1, text.size() - 1 - unit.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; }))
    throw bad();
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Too many digits for an int set ec, and the 100000 cap keeps later sums such as 100 +
  // volume_pct far from overflow.
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 100000)
    throw std::runtime_error("The " + std::string(option) + " value \"" + std::string(text) +
                             "\" is out of range.");
  return text[0] == '-' ? -value : value;
}

Prosody make_prosody(std::string_view rate, std::string_view pitch, std::string_view volume,
                     double speaking_hz, int pitch_shift) {
  const int rate_pct = parse_signed_setting(rate, "%", "rate");
  const int pitch_hz = parse_signed_setting(pitch, "Hz", "pitch");
  const int volume_pct = parse_signed_setting(volume, "%", "volume");

  Prosody p;
  // "+25%" gives 175 * 1.25 = 218.75, rounded to 219; below -100% the product is negative and the
  // clamp lifts it.
  p.rate = static_cast<int>(std::lround(espeakRATE_NORMAL * (1.0 + rate_pct / 100.0)));
  p.rate = std::clamp(p.rate, espeakRATE_MINIMUM, espeakRATE_MAXIMUM);

  // espeak-ng scales the voice's base pitch by 2^((p - 50) / 50), so an
  // offset in Hz becomes a ratio against the voice's speaking pitch.
  const double target = std::max(speaking_hz + pitch_hz, speaking_hz / 4);
  // The floor of a quarter keeps log2's argument positive for a positive speaking_hz. At 200 Hz
  // with no shift, "+200Hz" doubles the pitch: 50 + 50 * 1 = 100.
  p.pitch = static_cast<int>(std::lround(50.0 + pitch_shift + 50.0 * std::log2(target / speaking_hz)));
  p.pitch = std::clamp(p.pitch, 0, 100);

  p.volume = std::clamp(100 + volume_pct, 0, 200);
  return p;
}

}  // namespace engine
