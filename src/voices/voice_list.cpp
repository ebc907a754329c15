/*
 * Checks that a JSON value has the shape of a voice list, and searches such a list by plain
 * substring. The search reads name, shortName and locale as strings without testing them, so a
 * list must satisfy check_voice_list before it is searched.
 */
#include "voices/voice_list.hpp"

#include "base/app.hpp"
#include "base/trim.hpp"
#include "voices/voice_names.hpp"

namespace narrafon {
namespace {

bool is_voice(const json& v) {
  if (!v.is_object()) return false;
  for (const char* key : {"name", "shortName", "gender", "locale"}) {
    // Extra keys and empty strings pass; a missing key or a value of another type does not.
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return false;
  }
  return true;
}

}  // namespace

void check_voice_list(const json& list) {
  if (!list.is_array()) throw CommandError("The voice list is not a JSON array.");
  for (const auto& v : list)
    if (!is_voice(v)) throw CommandError("The voice list holds an entry that is not a voice.");
}

std::string voice_search_text(const json& voice) {
  const std::string& short_name = voice["shortName"].get_ref<const std::string&>();
  const std::string& locale = voice["locale"].get_ref<const std::string&>();
  std::string text = display_name(short_name) + " " + short_name + " " +
                     voice["name"].get_ref<const std::string&>() + " " + language_name(locale);
  if (auto script = script_name(locale)) text += " (" + *script + ")";
  text += " " + region_name(locale).value_or("") + " " + native_names(locale);
  return lowercase(text);
}

std::vector<std::size_t> search_voices(const json& list, std::string_view query) {
  const std::string wanted = lowercase(trim_white_space(query));
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (wanted.empty() || voice_search_text(list[i]).find(wanted) != std::string::npos) found.push_back(i);
  return found;
}

}  // namespace narrafon
