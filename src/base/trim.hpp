#pragma once
// Trimming by the Unicode White_Space property (not just ASCII blanks), so
// a no-break or ideographic space around a line counts as blank too.
#include <string_view>

namespace narrafon {

// `text` without White_Space characters at either end. Invalid UTF-8 bytes
// are never treated as white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace narrafon
