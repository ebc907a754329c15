// get_engine_settings and set_engine_settings: the speech engine's voice
// source, kept in <data root>/engine.json where the engine reads it, and
// what the jobs read there: their loudness, the silence between a
// voice-over's paragraphs ("paragraphPauseMs") and how many requests a job
// sends at once ("simultaneousRequests"), whether voice-overs are tagged
// ("writeTags") and whether a script's "# " lines start chapters
// ("chapterMarks"). Other members of that file (the
// service's token, version, addresses) belong to whoever wrote them and are
// kept as they are.
#include <cstdlib>

#include "commands/book_settings.hpp"
#include "commands/commands.hpp"
#include "commands/loudness_setting.hpp"
#include "commands/paragraph_pause_setting.hpp"
#include "commands/network.hpp"
#include "base/settings_file.hpp"
#include "jobs/workers.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultSource = "auto";

bool is_voice_source(const std::string& s) { return s == "auto" || s == "online" || s == "offline"; }

fs::path settings_file() {
  Root root = data_root();
  if (!root.path) throw CommandError("failed to resolve data dir: " + root.error);
  return *root.path / "engine.json";
}

// The file's object; an empty object when there is none, or it cannot be
// read (a FIFO, a device, far too large) or is not a JSON object: the
// defaults apply until it is mended.
json read_settings(const fs::path& file) {
  const SettingsText now = read_settings_text(file);
  auto object = now.readable() ? settings_object(now.text) : std::nullopt;
  return object ? std::move(*object) : json::object();
}

}  // namespace

std::string configured_speech_endpoint() {
  if (const char* env = std::getenv("NARRAFON_SPEECH_ENDPOINT"); env && *env) return env;
  Root root = data_root();
  if (!root.path) return "";
  const json file = read_settings(*root.path / "engine.json");
  auto it = file.find("endpoint");
  return it != file.end() && it->is_string() ? it->get<std::string>() : "";
}

json get_engine_settings(App&, const json&) {
  const json file = read_settings(settings_file());
  json out = json::object();
  auto it = file.find("voiceSource");
  out["voiceSource"] = it != file.end() && it->is_string() && is_voice_source(it->get<std::string>())
                           ? it->get<std::string>()
                           : kDefaultSource;
  out["loudness"] = loudness_setting(file);
  out["paragraphPauseMs"] = paragraph_pause_setting(file);
  out["writeTags"] = write_tags_setting(file);
  out["chapterMarks"] = chapter_marks_setting(file);
  // Left out while unset: the default for the voice source applies.
  if (const auto workers = workers_setting(file)) out["simultaneousRequests"] = *workers;
  return out;
}

json set_engine_settings(App& app, const json& args) {
  const char* cmd = "set_engine_settings";
  const auto loudness = loudness_argument(args, cmd);
  const auto paragraph_pause = paragraph_pause_argument(args, cmd);
  const auto write_tags = optional_bool_argument(args, cmd, "writeTags");
  const auto chapter_marks = optional_bool_argument(args, cmd, "chapterMarks");
  // The voice source may be left out when another setting is given; a null
  // count goes back to the default.
  const bool workers_given = args.is_object() && args.contains("simultaneousRequests");
  std::optional<std::string> source;
  if ((!loudness && !paragraph_pause && !workers_given && !write_tags && !chapter_marks) || (args.is_object() && args.contains("voiceSource") && !args["voiceSource"].is_null()))
    source = arg_string(args, cmd, "voiceSource");
  if (source && !is_voice_source(*source))
    throw CommandError("Unknown voice source \"" + source->substr(0, 40) + "\": expected auto, online or offline.");
  const json workers = workers_given ? args["simultaneousRequests"] : json(nullptr);
  if (!workers.is_null() && !valid_workers(workers))
    throw CommandError("Simultaneous requests must be a whole number from 1 to " + std::to_string(kMaxWorkers) + ".");
  const fs::path file = settings_file();
  // Read, changed and written under the file's lock: a second window or
  // the command line setting it at the same moment waits its turn.
  const std::string why = update_settings_file(file, [&](const SettingsText& now) {
    // A file that is there but unreadable is reported rather than
    // replaced, so nothing in it is lost.
    json settings = json::object();
    if (!now.missing) {
      auto object = now.why.empty() ? settings_object(now.text) : std::nullopt;
      if (!object)
        throw CommandError("The engine settings file " + path_text(file) + " is " +
                           (now.why.empty() ? std::string("not readable JSON")
                                            : "not readable (" + now.why + ")") +
                           "; correct or remove it first.");
      settings = std::move(*object);
    }
    if (source) settings["voiceSource"] = *source;
    if (loudness) settings["loudness"] = std::string(loudness_target_name(*loudness));
    if (paragraph_pause) settings["paragraphPauseMs"] = *paragraph_pause;
    if (write_tags) settings["writeTags"] = *write_tags;
    if (chapter_marks) settings["chapterMarks"] = *chapter_marks;
    if (workers_given) {
      if (workers.is_null())
        settings.erase("simultaneousRequests");
      else
        settings["simultaneousRequests"] = static_cast<std::size_t>(workers.get<double>());
    }
    return std::optional<std::string>(settings.dump(2) + "\n");
  });
  if (!why.empty()) throw CommandError("failed to write engine settings: " + why);
  return get_engine_settings(app, args);
}

}  // namespace narrafon
