/*
 * Reads the paragraph pause from a job argument or the settings file, with one range check for
 * both. A bad argument is refused, while a bad stored value counts as 0.
 */
#include "commands/paragraph_pause_setting.hpp"

#include "base/app.hpp"
#include "base/settings_file.hpp"
#include "platform/paths.hpp"
#include "script/pauses.hpp"

namespace narrafon {
namespace {

constexpr const char* kKey = "paragraphPauseMs";

// Compared at 64 bits before narrowing: 4294967297 would otherwise wrap to 1 and pass. The second
// test takes integers held as signed, where -1 is refused; a float such as 500.0 fails both.
std::optional<std::uint32_t> valid(const json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMaxPauseMs) return v.get<std::uint32_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMaxPauseMs)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::uint32_t paragraph_pause_setting(const json& settings) {
  auto it = settings.find(kKey);
  if (it == settings.end()) return 0;
  return valid(*it).value_or(0);
}

std::optional<std::uint32_t> paragraph_pause_argument(const json& args, const char* cmd) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(kKey);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (auto ms = valid(*it)) return ms;
  throw CommandError(std::string(cmd) + ": paragraphPauseMs must be a whole number of milliseconds from 0 to " +
                     std::to_string(kMaxPauseMs) + ".");
}

std::uint32_t configured_paragraph_pause() {
  json settings = json::object();
  if (Root root = data_root(); root.path) {
    const SettingsText now = read_settings_text(*root.path / "engine.json");
    // Without a readable settings object, settings stays empty and the result is 0.
    if (auto object = now.readable() ? settings_object(now.text) : std::nullopt) settings = std::move(*object);
  }
  return paragraph_pause_setting(settings);
}

}  // namespace narrafon
