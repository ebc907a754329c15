#pragma once
// A text file made ready to be a script: UTF-8 checked, byte-order mark and
// Windows line ends dropped, and Markdown reduced to the words a listener
// should hear (no markup, no links' addresses, no code).
#include <string>
#include <string_view>

namespace narrafon {

// Scripts above this size are refused: ten megabytes is days of speech.
inline constexpr std::size_t kMaxScriptBytes = 10u * 1000 * 1000;

bool is_markdown_name(std::string_view name);

// Markdown as spoken text, paragraphs kept apart.
std::string markdown_to_spoken(std::string_view markdown);

// The script in a file's text. `label` names the file in messages. Throws
// CommandError with a sentence for the user when the text is too large or
// not UTF-8.
std::string script_from_file_text(std::string text, std::string_view name, std::string_view label);

}  // namespace narrafon
