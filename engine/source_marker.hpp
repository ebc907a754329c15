#pragma once
// One voice-over or podcast is spoken by one voice source. The core puts an
// empty marker file in each job and podcast folder; the first chunk that
// succeeds writes its source there, and every later chunk of that folder
// must use the same one.
#include <filesystem>
#include <optional>

#include "online_settings.hpp"

namespace engine {

inline constexpr const char* kMarkerName = ".voice-source";

// The marker beside `out`, when the folder has one.
std::optional<std::filesystem::path> find_marker(const std::filesystem::path& out);

// online or offline once decided; std::nullopt while the marker is empty.
std::optional<VoiceSource> read_marker(const std::filesystem::path& marker);

// Replaces the marker's content in one step.
void write_marker(const std::filesystem::path& marker, VoiceSource source);

}  // namespace engine
