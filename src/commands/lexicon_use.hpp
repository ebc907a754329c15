#pragma once
// Which dictionary entries a job reads its text with, from the command's
// arguments:
//   lexicon: "on" (the default) or "off" — the stored dictionary, or none;
//   extraLexicon: [entry, ...] — entries in the page's form ({written,
//     said, matchCase, wholeWord, language, enabled}) used for this run
//     only, after the stored ones (so on equal terms they win), also when
//     the stored dictionary is off.
#include <vector>

#include "json.hpp"
#include "script/lexicon.hpp"

namespace narrafon {

// Throws CommandError for a bad argument, or a stored dictionary that
// cannot be read (a job would otherwise say the words it was told not to).
std::vector<LexiconEntry> job_lexicon(const json& args, const char* cmd);

}  // namespace narrafon
