/*
 * Reads two switches from the engine settings and checks boolean arguments of commands. The two
 * sides differ in strictness: a stored value of the wrong type falls back to its default, while an
 * argument of the wrong type throws.
 */
#include "commands/book_settings.hpp"

#include "base/app.hpp"
#include "base/settings_file.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

bool setting(const json& settings, const char* key, bool fallback) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

bool write_tags_setting(const json& settings) { return setting(settings, "writeTags", true); }
bool chapter_marks_setting(const json& settings) { return setting(settings, "chapterMarks", false); }

BookSettings configured_book_settings() {
  json settings = json::object();
  // With no data root, an unreadable file or text that yields no object, `settings` stays empty
  // and the result is tags on, chapter marks off.
  if (Root root = data_root(); root.path) {
    const SettingsText now = read_settings_text(*root.path / "engine.json");
    if (auto object = now.readable() ? settings_object(now.text) : std::nullopt) settings = std::move(*object);
  }
  return {write_tags_setting(settings), chapter_marks_setting(settings)};
}

std::optional<bool> optional_bool_argument(const json& args, const char* cmd, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw CommandError(std::string(cmd) + ": " + key + " must be true or false.");
  return it->get<bool>();
}

}  // namespace narrafon
