#pragma once
#include <string>
#include <vector>

namespace narrafon {
// args[0] is the sub-command's own name.
int cli_call(const std::vector<std::string>& args);
int cli_serve(const std::vector<std::string>& args);

namespace cli {
// The commands for people, each in its own file.
int cli_voiceover(const std::vector<std::string>& args);
int cli_podcast(const std::vector<std::string>& args);
int cli_voices(const std::vector<std::string>& args);
int cli_preview(const std::vector<std::string>& args);
int cli_chapters(const std::vector<std::string>& args);
int cli_lexicon(const std::vector<std::string>& args);
// The program's own --help, --version and unknown-command answers; `argv0`
// is how the program was called.
int cli_program(const std::vector<std::string>& args, const char* argv0);
}  // namespace cli
}  // namespace narrafon
