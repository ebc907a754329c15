#pragma once
// The options every speaking command shares for the pronunciation
// dictionary and pauses: --lexicon FILE, --no-lexicon and, for voice-overs,
// --paragraph-pause SECONDS.
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "json.hpp"

namespace narrafon::cli {

struct LexiconOptions {
  std::vector<std::string> files;  // --lexicon, each adding its entries
  bool off = false;                // --no-lexicon
  std::optional<std::string> paragraph_pause;
};

// True when the reader's next option was one of these (and is taken).
bool lexicon_option(ArgReader& r, LexiconOptions& o, bool paragraph_pause);

// The command's arguments for them: "lexicon": "off", "extraLexicon" with
// the files' entries (text or PLS by their ending), "paragraphPauseMs".
// A file that cannot be used is a usage error naming it.
void add_lexicon_args(const LexiconOptions& o, json& args);

}  // namespace narrafon::cli
