#pragma once
// The name a save dialog proposes for what the user made: the first words
// of its script, or its title, as they read, not a fixed "voiceover".
#include <string>
#include <string_view>

namespace narrafon {

// Up to six words (at most 48 bytes) of `text`, with only what file
// systems refuse taken out (/ \ : * ? " < > |, control characters, dots
// that would hide the file or that some systems drop at the end); letters
// of every script stay. `fallback` when no word is left. No extension.
std::string file_stem_from_text(std::string_view text, std::string_view fallback);

}  // namespace narrafon
