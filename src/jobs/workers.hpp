#pragma once
// How many engines one job runs at once: the job's own request, or the
// "Simultaneous requests" setting (engine.json "simultaneousRequests"), or
// a default that suits the voice source: the online service takes a few
// requests at a time, the offline voices one per core.
#include <cstddef>
#include <optional>
#include <string>

#include "json.hpp"

namespace narrafon {

inline constexpr std::size_t kMaxWorkers = 8;
inline constexpr std::size_t kOnlineWorkers = 3;

// The setting as stored: a whole number from 1 to kMaxWorkers, or nullopt
// (unset, or not one of those).
std::optional<std::size_t> workers_setting(const json& engine_settings);

// The default for a voice source ("online", "offline", "auto").
std::size_t default_workers(const std::string& voice_source);

// The voice source the engine will use: NARRAFON_VOICE_SOURCE when set,
// else engine.json's "voiceSource", else "auto".
std::string configured_voice_source();
// NARRAFON_VOICE_SOURCE as set (and not empty), overriding the setting.
const char* voice_source_from_environment();

// A job's count: `requested` (absent or null: the setting, then the
// default). CommandError when `requested` is not a whole number from 1 to
// kMaxWorkers.
std::size_t job_workers(const json& requested);

// The same check for a value about to be stored.
bool valid_workers(const json& value);

}  // namespace narrafon
