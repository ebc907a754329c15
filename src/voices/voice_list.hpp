#pragma once
// What counts as a voice list, and which voices a search finds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace narrafon {

// A list is an array of records with string name, shortName, gender and
// locale. Anything else is refused whole (CommandError), so a bad answer
// never replaces a good list.
void check_voice_list(const json& list);

// The text a search looks into: display name, short name, full name, and
// the language, script and region names in English and in the language
// itself, so "english" and "Deutsch" both find voices. Lower case.
std::string voice_search_text(const json& voice);

// Indexes of the voices whose search text holds `query` (trimmed, any
// letter case), in list order; every voice when the query is blank.
std::vector<std::size_t> search_voices(const json& list, std::string_view query);

}  // namespace narrafon
