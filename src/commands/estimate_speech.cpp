// estimate_speech: the length and speaking time of a text as an import lists
// them, for a chapter the user has edited, so the page never keeps its own
// copy of the reading pace.
#include "commands/commands.hpp"
#include "documents/document.hpp"

namespace narrafon {

json estimate_speech(App&, const json& args) {
  const std::string& text = arg_string(args, "estimate_speech", "text");
  json out = json::object();
  out["characters"] = character_count(text);
  out["estimatedSeconds"] = estimated_speech_seconds(text);
  return out;
}

}  // namespace narrafon
