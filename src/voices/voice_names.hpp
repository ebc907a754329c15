#pragma once
// How a voice is named and placed: the name its short name stands for, and
// the English (and own-language) names of its locale's language, script and
// region. The preview sentence and the voice search read these, so both
// front ends get the same answers.
#include <optional>
#include <string>
#include <string_view>

namespace narrafon {

// "en-US-AndrewMultilingualNeural" -> "Andrew (Multilingual)".
std::string display_name(std::string_view short_name);
// Everything before the locale's first hyphen.
std::string language_code(std::string_view locale);
// English name of the locale's language; the code when unknown.
std::string language_name(std::string_view locale);
// English name of the locale's script ("iu-Cans-CA" -> "Syllabics"), or none.
std::optional<std::string> script_name(std::string_view locale);
// English name of the locale's region (the part after the language and any
// script); the part as written when it is no region code; none when the
// locale names no region.
std::optional<std::string> region_name(std::string_view locale);
// The language and region in the language itself ("de-DE" -> "Deutsch
// Deutschland"); empty when unknown.
std::string native_names(std::string_view locale);

// Full Unicode lower case, independent of the user's locale.
std::string lowercase(std::string_view text);

}  // namespace narrafon
