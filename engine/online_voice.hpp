#pragma once
// Speech and the voice list from the online read-aloud service: one secure
// WebSocket connection per request, every wait with a deadline.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "online_settings.hpp"
#include "words.hpp"

namespace engine {

// A failed exchange with the service. `unreachable` is true when no answer
// came at all (no name, no route, refused, no secure connection), which is
// when the automatic voice source speaks offline instead.
struct ServiceError : std::runtime_error {
  ServiceError(const std::string& message, bool unreachable_)
      : std::runtime_error(message), unreachable(unreachable_) {}
  bool unreachable;
};

struct OnlineRequest {
  std::string voice, rate, pitch, volume;
  std::string text;  // cleaned UTF-8, not escaped
};

// Writes the service's MP3 bytes unchanged to `mp3` and returns the word
// timings in ms from the start of the written audio. Long text goes out as
// several requests whose audio is joined. Throws ServiceError.
std::vector<Word> synthesize_online(const EngineSettings& settings, const OnlineRequest& request,
                                    std::FILE* mp3);

// The service's voices as a JSON array of {name, shortName, gender, locale}.
// Throws ServiceError.
std::string online_voice_list(const EngineSettings& settings);

}  // namespace engine
