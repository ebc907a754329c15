// narrafon-cli: the core without a window.
//   voiceover, podcast, voices, preview, chapters, lexicon   commands for people
//   call COMMAND [JSON|-]                 run one command exactly as the page would
//   serve [--port N]                      host the page and the bridge on 127.0.0.1
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/session.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (argc > 0) narrafon::cli::set_program_name(argv[0]);
  const std::string command = args.empty() ? "" : args[0];
  if (command == "call") return narrafon::cli_call(args);
  if (command == "serve") return narrafon::cli_serve(args);
  if (command == "voiceover") return narrafon::cli::cli_voiceover(args);
  if (command == "podcast") return narrafon::cli::cli_podcast(args);
  if (command == "voices") return narrafon::cli::cli_voices(args);
  if (command == "preview") return narrafon::cli::cli_preview(args);
  if (command == "chapters") return narrafon::cli::cli_chapters(args);
  if (command == "lexicon") return narrafon::cli::cli_lexicon(args);
  return narrafon::cli::cli_program(args, argc > 0 ? argv[0] : "narrafon-cli");
}
