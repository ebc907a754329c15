#pragma once
// Speech and the voice list from the online read-aloud service: one secure
// WebSocket connection per request, every wait with a deadline.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "online_protocol.hpp"
#include "online_settings.hpp"
#include "words.hpp"

namespace engine {

struct OnlineRequest {
  std::string voice, rate, pitch, volume;
  std::string text;  // cleaned UTF-8, not escaped
};

// Writes the service's MP3 bytes unchanged to `mp3` and returns the word
// timings in ms from the start of the written audio. Long text goes out as
// several requests whose audio is joined; each request's audio is checked
// to be frames of the format asked for before any of it is written, and
// nothing is written before the first request has succeeded. All requests
// together end at the settings' limit for one text. Throws ServiceError,
// or std::runtime_error for settings that cannot be used.
std::vector<Word> synthesize_online(const EngineSettings& settings, const OnlineRequest& request,
                                    std::FILE* mp3);

// The service's voices as a JSON array of {name, shortName, gender, locale}.
// Throws ServiceError.
std::string online_voice_list(const EngineSettings& settings);

}  // namespace engine
