// voice_reach: the refusal a job would meet before it starts, for the page
// to show beside its Generate button; run_voiceover, generate_audio and the
// podcast commands refuse the same way themselves.
#include "commands/voice_reach.hpp"

#include "commands/commands.hpp"
#include "commands/network.hpp"
#include "jobs/workers.hpp"
#include "voices/offline_reach.hpp"


namespace narrafon {

std::string online_unreachable() {
  if (voice_source_from_environment())
    return "The online voices can't be reached, and NARRAFON_VOICE_SOURCE is set to online. Connect to the "
           "internet and try again, or set it to auto to use the offline voices.";
  return "The online voices can't be reached, and Settings → Voices is set to Online only. Connect to the "
         "internet and try again, or choose Automatic there to use the offline voices.";
}

boost::asio::awaitable<VoiceReach> voice_reach_problem(std::vector<VoiceText> parts) {
  const std::string source = configured_voice_source();
  if (source == "online") {
    if (co_await probe_url(probe_url_for_endpoint(configured_speech_endpoint()))) co_return VoiceReach{};
    co_return VoiceReach{online_unreachable(), std::nullopt};
  }
  std::string gap;
  std::size_t at = 0;
  for (; at < parts.size(); ++at)
    if (gap = offline_gap(parts[at].voice, parts[at].text); !gap.empty()) break;
  if (gap.empty()) co_return VoiceReach{};
  if (source == "offline")
    co_return VoiceReach{gap + (voice_source_from_environment()
                                    ? ", and NARRAFON_VOICE_SOURCE is set to offline. Choose another voice, or "
                                      "set it to auto."
                                    : ", and Settings → Voices is set to Offline only. Choose another voice, or "
                                      "choose Automatic there."),
                         at};
  if (co_await probe_url(probe_url_for_endpoint(configured_speech_endpoint()))) co_return VoiceReach{};
  co_return VoiceReach{gap + ", and you're offline. Choose another voice, or connect to the internet and try again.",
                       at};
}

boost::asio::awaitable<void> refuse_unreachable_voices(std::vector<VoiceText> parts) {
  const VoiceReach reach = co_await voice_reach_problem(std::move(parts));
  if (!reach.problem.empty()) throw CommandError(reach.problem);
}

std::string engine_error_in_user_terms(const std::string& error) {
  // "Chunk 3 failed: The online voice service cannot be reached (…)"
  const auto at = error.find("The online voice service cannot be reached");
  if (at == std::string::npos || configured_voice_source() != "online") return error;
  return error.substr(0, at) + online_unreachable();
}

void put_error_in_user_terms(json& result) {
  if (auto it = result.find("error"); it != result.end() && it->is_string())
    *it = engine_error_in_user_terms(it->get<std::string>());
}

// {"parts": [{"voice": shortName, "text": text}, ...]}: each text with the
// voice that would speak it (a voice-over's script, a podcast's lines).
// Answers {problem, part, source}: the refusal or null, the index of the
// part it is about (null when it is about the whole source), the setting.
boost::asio::awaitable<json> voice_reach(App&, json args) {
  const char* cmd = "voice_reach";
  std::vector<VoiceText> parts;
  const auto list = args.find("parts");
  if (list == args.end() || !list->is_array())
    throw CommandError(invalid_args(cmd, "parts", "expected a sequence of {voice, text}"));
  for (const json& part : *list) {
    if (!part.is_object()) throw CommandError(invalid_args(cmd, "parts", "expected a sequence of {voice, text}"));
    parts.push_back({arg_string(part, cmd, "voice"), arg_string(part, cmd, "text")});
  }
  const VoiceReach reach = co_await voice_reach_problem(std::move(parts));
  co_return json{{"problem", reach.problem.empty() ? json(nullptr) : json(reach.problem)},
                 {"part", reach.part ? json(*reach.part) : json(nullptr)},
                 {"source", configured_voice_source()}};
}

}  // namespace narrafon
