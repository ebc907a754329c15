/*
 * Builds the entry list for one run: the stored dictionary first, unless it is turned off, then
 * the run's own extra entries appended behind it. Path, read and entry errors all leave as
 * CommandError, so a caller gets the complete list or none.
 */
#include "commands/lexicon_use.hpp"

#include <stdexcept>

#include "args.hpp"
#include "base/app.hpp"

namespace narrafon {

std::vector<LexiconEntry> job_lexicon(const json& args, const char* cmd) {
  std::vector<LexiconEntry> entries;
  const std::string use = arg_opt_string(args, cmd, "lexicon").value_or("on");
  if (use != "on" && use != "off")
    throw CommandError(std::string(cmd) + ": lexicon must be \"on\" or \"off\".");
  if (use == "on") {
    std::filesystem::path path;
    try {
      path = lexicon_path();
    } catch (const std::runtime_error& e) {
      throw CommandError(e.what());
    }
    LexiconFile file = read_lexicon(path);
    if (!file.error.empty())
      throw CommandError(file.error + " Mend or remove the pronunciation dictionary, or run without it.");
    entries = std::move(file.entries);
  }
  if (!args.is_object()) return entries;
  auto it = args.find("extraLexicon");
  if (it != args.end() && !it->is_null()) {
    if (!it->is_array()) throw CommandError(std::string(cmd) + ": extraLexicon must be a list of entries.");
    // Extras keep the order given and are normalized as saved entries are; a single bad one
    // refuses the whole list.
    for (const json& e : *it) {
      try {
        entries.push_back(normalized_entry(lexicon_entry_from_json(e)));
      } catch (const std::exception& err) {
        throw CommandError(std::string(cmd) + ": extraLexicon: " + err.what());
      }
    }
  }
  return entries;
}

}  // namespace narrafon
