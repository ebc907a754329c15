#pragma once
// The sentence a voice speaks in its preview, and the catalogue used when
// the engine offers none: both compiled in from data/.
#include <string>
#include <string_view>

#include "json.hpp"

namespace narrafon {

// The preview sentence of a voice, in its own language. The preview cache
// is keyed by this text, so it must not change by a byte for a given voice.
std::string sample_sentence(std::string_view short_name, std::string_view locale);

// data/voices.json.
const json& builtin_voices();

}  // namespace narrafon
