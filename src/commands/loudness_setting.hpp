#pragma once
// The loudness a voice-over or podcast is brought to: a setting kept in the
// engine settings file, which a job's own `loudness` argument overrides.
#include <optional>
#include <string>

#include "json.hpp"
#include "media/loudness.hpp"

namespace narrafon {

// The setting as the settings file holds it; "podcast" when it is absent
// or not one of the four names.
std::string loudness_setting(const json& settings);

// The command's `loudness` argument; nullopt when absent or null.
// CommandError for a name that is not one of the four.
std::optional<LoudnessTarget> loudness_argument(const json& args, const char* cmd);

// The setting, read from the engine settings file now.
LoudnessTarget configured_loudness();

}  // namespace narrafon
