#pragma once
// Before a job starts: can the voices it needs really speak its text with
// the source the engine will use? A voice or text the offline voices cannot
// speak is refused when the job would be spoken offline ("offline" chosen
// in Settings → Voices, or "auto" with the service out of reach), and
// "online" with the service out of reach is refused outright, so no job
// starts only to fail at its first chunk or to speak nonsense.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json.hpp"

namespace narrafon {

struct VoiceText {
  std::string voice;  // short name
  std::string text;
};

// The line shown when "Online only" is chosen and the service is out of
// reach, before a job and for a chunk that failed on it. When the
// environment chose the source (NARRAFON_VOICE_SOURCE, which overrides the
// setting), the advice points there instead of at Settings.
std::string online_unreachable();

struct VoiceReach {
  std::string problem;              // the refusal; "" when the job may start
  std::optional<std::size_t> part;  // the part it is about; none: the source as a whole
};

// Whether these voices can speak these texts with the source in use.
// Probes the service only when the answer depends on it.
boost::asio::awaitable<VoiceReach> voice_reach_problem(std::vector<VoiceText> parts);

// Throws CommandError with the refusal, if any.
boost::asio::awaitable<void> refuse_unreachable_voices(std::vector<VoiceText> parts);

// An engine's failure in the user's terms: the raw "cannot be reached
// (host name is unknown …)" becomes online_unreachable(); anything else is
// returned as it is.
std::string engine_error_in_user_terms(const std::string& error);

// The same for a job result's "error" member.
void put_error_in_user_terms(json& result);

}  // namespace narrafon
