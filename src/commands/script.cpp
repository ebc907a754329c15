// The script rules the front ends ask for: a podcast conversation read as
// lines (parse_podcast_script) and a text file made ready to speak
// (spoken_script).
#include "commands/commands.hpp"
#include "script/podcast_script.hpp"
#include "script/spoken_text.hpp"

namespace narrafon {

json parse_podcast_script(App&, const json& args) {
  const char* cmd = "parse_podcast_script";
  const PodcastScript parsed = parse_podcast_lines(arg_string(args, cmd, "text"));
  // Given the cast's names, each speaker also gets its character.
  const std::optional<std::vector<std::string>> characters = arg_opt_strings(args, cmd, "characters");
  const std::vector<SpeakerMatch> matches =
      characters ? match_speakers(parsed.speakers, *characters) : std::vector<SpeakerMatch>();
  json result = json::object();
  json lines = json::array();
  for (const auto& l : parsed.lines) lines.push_back(json{{"speaker", l.speaker}, {"text", l.text}});
  json speakers = json::array();
  for (std::size_t k = 0; k < parsed.speakers.size(); ++k) {
    json speaker = {{"name", parsed.speakers[k].name}, {"lines", parsed.speakers[k].lines}};
    if (characters) {
      speaker["character"] = matches[k].character;
      speaker["byName"] = matches[k].by_name;
    }
    speakers.push_back(std::move(speaker));
  }
  json unattributed = json::array();
  for (const auto& u : parsed.unattributed)
    unattributed.push_back(json{{"lineNumber", u.line_number}, {"text", u.text}});
  result["lines"] = std::move(lines);
  result["speakers"] = std::move(speakers);
  result["unattributed"] = std::move(unattributed);
  return result;
}

json spoken_script(App&, const json& args) {
  const char* cmd = "spoken_script";
  const std::string& text = arg_string(args, cmd, "text");
  const std::string name = arg_opt_string(args, cmd, "name").value_or("");
  return script_from_file_text(text, name, name.empty() ? "The file" : name);
}

}  // namespace narrafon
