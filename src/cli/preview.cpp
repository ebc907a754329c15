// narrafon-cli preview: a voice's sample sentence, the page's own, through
// the preview cache the page uses.
#include <iostream>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "cli/session.hpp"
#include "commands/voices.hpp"
#include "platform/paths.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;
namespace {

const char* kHelp =
    R"(Usage: narrafon-cli preview VOICE [-o FILE] [--force]

Speak VOICE's sample sentence (the one the page plays) into the preview
cache and print the cached file's path, or copy it to FILE with -o.
A preview already in the cache is not made again.

Options:
  -o, --output FILE    write the preview to FILE and print its path
      --force          replace FILE when it exists
  -h, --help           show this help
)";

int run(const std::vector<std::string>& args) {
  std::optional<std::string> voice, output;
  bool force = false;
  ArgReader r(args);
  std::string v;
  while (r.more()) {
    if (r.option("--output", "-o", v)) output = v;
    else if (r.flag("--force")) force = true;
    else {
      std::string word = r.positional();
      if (voice) usage_error("Give one voice, not two (" + *voice + ", " + word + ").");
      voice = word;
    }
  }
  if (!voice) usage_error("No voice given (see " + program_name() + " preview --help).");

  OutputSet outputs;
  const fs::path tmp = output ? add_output(outputs, *output, force, {}) : fs::path();

  Session session(ProgressMode::Quiet, "", false);
  const json catalogue = voice_catalogue(session);
  const json& entry = find_voice(catalogue, *voice);
  const std::string& locale = entry["locale"].get_ref<const std::string&>();
  const json preview_args{{"shortName", *voice}, {"locale", locale}};
  session.call_ok("preview_voice", preview_args);
  Root root = data_root();
  if (!root.path) throw Failure(kExitFailed, "failed to resolve app data dir: " + root.error);
  const fs::path cached = cached_preview_file(*root.path / "previews", preview_args);
  if (!output) {
    std::cout << path_text(cached) << "\n";
    return kExitDone;
  }
  session.call_ok("copy_file", json{{"src", path_text(cached)}, {"dest", path_text(tmp)}});
  outputs.commit();
  std::cout << *output << "\n";
  return kExitDone;
}

}  // namespace

int cli_preview(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
