/*
 * Collects the dictionary and pause options of a command and turns them into JSON arguments.
 * lexicon_option is called while options are read and only stores their text; add_lexicon_args
 * comes afterwards, checks the pause and reads the files. A bad value is therefore reported in
 * that second step. An option that was not given leaves its key out of the arguments.
 */
#include "cli/lexicon_options.hpp"

#include <cmath>
#include <cstdlib>

#include "script/lexicon_formats.hpp"
#include "script/pauses.hpp"

namespace narrafon::cli {

bool lexicon_option(ArgReader& r, LexiconOptions& o, bool paragraph_pause) {
  std::string v;
  if (r.option("--lexicon", "", v)) {
    o.files.push_back(v);
    return true;
  }
  if (r.flag("--no-lexicon")) {
    o.off = true;
    return true;
  }
  if (paragraph_pause && r.option("--paragraph-pause", "", v)) {
    o.paragraph_pause = v;
    return true;
  }
  return false;
}

namespace {

std::uint32_t paragraph_pause_ms(const std::string& text) {
  char* end = nullptr;
  // Empty text becomes NAN, so the finite check stops the test below before it follows the null
  // end. "1.5" gives 1500, while "1.5s" stops at the s and is refused.
  const double seconds = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (!std::isfinite(seconds) || *end != '\0' || seconds < 0 || seconds * 1000 > kMaxPauseMs)
    usage_error("--paragraph-pause takes seconds from 0 to 60 (not \"" + text.substr(0, 40) + "\").");
  return static_cast<std::uint32_t>(std::lround(seconds * 1000));
}

}  // namespace

void add_lexicon_args(const LexiconOptions& o, json& args) {
  if (o.off) args["lexicon"] = "off";
  if (o.paragraph_pause) args["paragraphPauseMs"] = paragraph_pause_ms(*o.paragraph_pause);
  if (o.files.empty()) return;
  json extra = json::array();
  for (const auto& file : o.files) {
    const auto format = lexicon_format("", file);
    LexiconImport read = read_lexicon_import(file, format.value_or(LexiconFormat::Text));
    if (!read.error.empty()) usage_error("--lexicon " + file + ": " + read.error);
    for (const auto& e : read.entries) extra.push_back(lexicon_entry_json(e));
  }
  args["extraLexicon"] = std::move(extra);
}

}  // namespace narrafon::cli
