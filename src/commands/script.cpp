// The script rules the front ends ask for: a podcast conversation read as
// lines (parse_podcast_script) and a text file made ready to speak
// (spoken_script).
#include "commands/commands.hpp"
#include "script/podcast_script.hpp"
#include "script/spoken_text.hpp"

namespace narrafon {

json parse_podcast_script(App&, const json& args) {
  const PodcastScript parsed = parse_podcast_lines(arg_string(args, "parse_podcast_script", "text"));
  json result = json::object();
  json lines = json::array();
  for (const auto& l : parsed.lines) lines.push_back(json{{"speaker", l.speaker}, {"text", l.text}});
  json speakers = json::array();
  for (const auto& s : parsed.speakers) speakers.push_back(json{{"name", s.name}, {"lines", s.lines}});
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
