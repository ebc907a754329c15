/*
 * Settles the loudness target from a job argument or the settings file. A bad argument is an
 * error, while a bad stored value quietly becomes the podcast target.
 */
#include "commands/loudness_setting.hpp"

#include "args.hpp"
#include "base/app.hpp"
#include "base/settings_file.hpp"
#include "platform/paths.hpp"

namespace narrafon {

std::string loudness_setting(const json& settings) {
  auto it = settings.find("loudness");
  if (it != settings.end() && it->is_string() && parse_loudness_target(it->get<std::string>()))
    return it->get<std::string>();
  return std::string(loudness_target_name(LoudnessTarget::Podcast));
}

std::optional<LoudnessTarget> loudness_argument(const json& args, const char* cmd) {
  const std::optional<std::string> given = arg_opt_string(args, cmd, "loudness");
  if (!given) return std::nullopt;
  if (auto target = parse_loudness_target(*given)) return target;
  // Only the first 40 bytes are quoted, which keeps the message short whatever was passed.
  throw CommandError("Unknown loudness \"" + given->substr(0, 40) +
                     "\": expected off, podcast, audiobook or broadcast.");
}

LoudnessTarget configured_loudness() {
  json settings = json::object();
  if (Root root = data_root(); root.path) {
    // If the file cannot be read or holds no settings object, settings stays empty and the lookup
    // below falls back to podcast.
    const SettingsText now = read_settings_text(*root.path / "engine.json");
    if (auto object = now.readable() ? settings_object(now.text) : std::nullopt) settings = std::move(*object);
  }
  // An unreadable settings file means the defaults, as for the voice source.
  return *parse_loudness_target(loudness_setting(settings));
}

}  // namespace narrafon
