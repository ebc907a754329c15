#pragma once
// The silence put between the paragraphs of a voice-over: a setting kept in
// the engine settings file ("paragraphPauseMs"), which a job's own
// `paragraphPauseMs` argument overrides.
#include <cstdint>
#include <optional>

#include "json.hpp"

namespace narrafon {

// The setting as the settings file holds it; 0 when absent or not a whole
// number from 0 to the longest pause.
std::uint32_t paragraph_pause_setting(const json& settings);

// The command's `paragraphPauseMs` argument; nullopt when absent or null.
// CommandError for anything but a whole number from 0 to the longest pause.
std::optional<std::uint32_t> paragraph_pause_argument(const json& args, const char* cmd);

// The setting, read from the engine settings file now.
std::uint32_t configured_paragraph_pause();

}  // namespace narrafon
