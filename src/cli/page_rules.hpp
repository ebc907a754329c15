#pragma once
// The page's own rules, for the command line: how a voice is named and
// described, and which sentence it speaks in its preview. Each mirrors its page counterpart exactly (the
// shared cases in tests/fixtures/page_rules.json hold both to it).
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace narrafon::cli {

// The built-in catalogue (data/voices.json) and preview sentences
// (data/samples.json), compiled in.
const json& builtin_voices();
const json& sample_data();

// "en-US-AndrewMultilingualNeural" -> "Andrew (Multilingual)".
std::string display_name(const std::string& short_name);
// Everything before the locale's first hyphen.
std::string language_code(const std::string& locale);
// English name of the locale's language; the code when unknown.
std::string language_name(const std::string& locale);
// English name of the locale's region (the part after the language and any
// script), the part as written when it is no region code, empty (has_region
// false) when the locale names no region.
std::string region_name(const std::string& locale, bool& has_region);
// The preview sentence of a voice, in its own language.
std::string sample_sentence(const std::string& short_name, const std::string& locale);

// JavaScript's String.prototype.trim: its white space and line terminators.
std::string js_trim(std::string_view text);

}  // namespace narrafon::cli
