// The program's own help and the answer to an unknown subcommand.
#include <iostream>

#include "cli/cli.hpp"
#include "cli/session.hpp"
#include "lib.hpp"

namespace narrafon::cli {
namespace {

// The command names and exit numbers are spelled out by hand, so a change to either must be
// repeated here. The raw string opens directly on "Usage:" and closes after a line break, so it
// prints without a blank line first.
const char* kUsage =
    R"(Usage: narrafon-cli COMMAND [OPTIONS]

Commands:
  voiceover [FILE|-]   speak a script into an MP3 with SRT and WebVTT subtitles
                       (or a book: .epub, .docx, .pdf, .html, chapter by chapter)
  podcast SCRIPT|-     speak a "Name: line" conversation into one MP3
  voices               list the voices (short names for --voice and --cast)
  preview VOICE        speak a voice's sample sentence into a file
  chapters FILE        list a document's chapters as they would be spoken
  lexicon ACTION       the pronunciation dictionary: list, add, remove,
                       import, export
  call COMMAND [JSON|-]  run one core command, JSON in and out
  serve [--port N]     host the studio for a browser on 127.0.0.1

"narrafon-cli COMMAND --help" describes each command; "man narrafon-cli"
has the whole reference.

Exit status: 0 done, 1 failed, 2 bad command line or input, 130 interrupted.
)";

}  // namespace

// Looks at the first argument only. Help that was asked for goes to standard output and counts as
// success; no arguments at all, or an unknown word, is a usage error.
int cli_program(const std::vector<std::string>& args, const char* argv0) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << kUsage;
    return kExitDone;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << "narrafon-cli " << kVersion << " (" << kProductName << ")\n";
    return kExitDone;
  }
  std::cerr << kUsage;
  // Printed after the long usage text so that the reason is the last thing on the terminal. With
  // no arguments there is no word to name.
  if (!args.empty()) std::cerr << "\nUnknown command \"" << args[0] << "\".\n";
  (void)argv0;
  return kExitUsage;
}

}  // namespace narrafon::cli
