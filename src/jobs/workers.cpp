/*
 * Settles how many engines a job may run at once by asking the sources in order of strength: the
 * job's request, the stored setting, then a default for the voice source. A bad request is an
 * error, while a bad stored setting is passed over in favour of the default. Settings are read
 * from disk on every call, so nothing here goes stale.
 */
#include "jobs/workers.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/app.hpp"
#include "base/settings_file.hpp"
#include "platform/paths.hpp"

namespace narrafon {

// Whole numbers stored as floats pass too: 3.0 is accepted, 3.5 is not. An unsigned value too
// large for long long turns negative in the conversion and is refused.
bool valid_workers(const json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    const auto n = value.get<long long>();
    return n >= 1 && n <= static_cast<long long>(kMaxWorkers);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The range tests come first because casting a double that long long cannot hold is undefined.
    return d >= 1 && d <= kMaxWorkers && d == static_cast<double>(static_cast<long long>(d));
  }
  return false;
}

std::optional<std::size_t> workers_setting(const json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find("simultaneousRequests");
  if (it == settings.end() || !valid_workers(*it)) return std::nullopt;
  // Reading as double covers both stored forms, so 4 and 4.0 each give 4.
  return static_cast<std::size_t>(it->get<double>());
}

std::size_t default_workers(const std::string& voice_source) {
  // "auto" takes the online count as well, since just "offline" is told apart.
  if (voice_source != "offline") return kOnlineWorkers;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the core count is unknown, which becomes 1; 16 cores
  // become 8.
  return std::clamp<std::size_t>(cores, 1, kMaxWorkers);
}

namespace {

// No data folder, an unreadable file or text that yields no object all leave an empty object, so
// callers fall back to defaults.
json engine_settings_file() {
  json settings = json::object();
  if (const Root root = data_root(); root.path) {
    const SettingsText file = read_settings_text(*root.path / "engine.json");
    if (file.readable())
      if (auto object = settings_object(file.text)) settings = std::move(*object);
  }
  return settings;
}

std::string voice_source_of(const json& settings) {
  // The engine reads the source the same way: the environment wins.
  std::string source = "auto";
  if (auto it = settings.find("voiceSource"); it != settings.end() && it->is_string()) source = it->get<std::string>();
  if (const char* env = voice_source_from_environment()) source = env;
  return source;
}

}  // namespace

const char* voice_source_from_environment() {
  const char* env = std::getenv("NARRAFON_VOICE_SOURCE");
  // The pointer refers to the process environment, so copy the text before anything changes that
  // variable.
  return env && *env ? env : nullptr;
}

std::string configured_voice_source() { return voice_source_of(engine_settings_file()); }

std::size_t job_workers(const json& requested) {
  if (!requested.is_null()) {
    if (!valid_workers(requested))
      throw CommandError("jobs must be a whole number from 1 to " + std::to_string(kMaxWorkers) + ".");
    return static_cast<std::size_t>(requested.get<double>());
  }
  const json settings = engine_settings_file();
  if (auto n = workers_setting(settings)) return *n;
  return default_workers(voice_source_of(settings));
}

}  // namespace narrafon
