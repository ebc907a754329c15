#pragma once
// Two settings of voice-overs kept in the engine settings file: whether the
// MP3 gets an ID3 tag ("writeTags", default on) and whether a typed
// script's "# " lines start chapters ("chapterMarks", default off). A job's
// own arguments of the same names override them.
#include <optional>

#include "json.hpp"

namespace narrafon {

// The settings as the file holds them; the defaults when absent or not a
// boolean.
bool write_tags_setting(const json& settings);
bool chapter_marks_setting(const json& settings);

// Both, read from the engine settings file now.
struct BookSettings {
  bool write_tags = true;
  bool chapter_marks = false;
};
BookSettings configured_book_settings();

// A command's boolean argument; nullopt when absent or null, CommandError
// for anything but true or false.
std::optional<bool> optional_bool_argument(const json& args, const char* cmd, const char* key);

}  // namespace narrafon
