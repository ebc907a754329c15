// get_engine_settings and set_engine_settings: the speech engine's voice
// source, kept in <data root>/engine.json where the engine reads it. Other
// members of that file (the service's token, version, addresses) belong to
// whoever wrote them and are kept as they are.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/commands.hpp"
#include "commands/network.hpp"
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

// The file's object; an empty object when there is no file. A file that is
// not a JSON object is reported rather than replaced, so nothing in it is lost.
json read_settings(const fs::path& file, bool& broken) {
  broken = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return json::object();
  std::ostringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    broken = true;
    return json::object();
  }
  return j;
}

// Written beside the target and renamed over it: a reader sees the old
// file or the new one, never half of one.
void write_atomically(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw CommandError("failed to create data dir: " + os_error(ec));
  const fs::path temp = file.parent_path() / ".engine.json.tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw CommandError("failed to write engine settings: " + os_error({errno, std::generic_category()}));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
    const int why = ok ? errno : saved;
    ::unlink(temp.c_str());
    throw CommandError("failed to write engine settings: " + os_error({why, std::generic_category()}));
  }
}

}  // namespace

std::string configured_speech_endpoint() {
  if (const char* env = std::getenv("NARRAFON_SPEECH_ENDPOINT"); env && *env) return env;
  Root root = data_root();
  if (!root.path) return "";
  bool broken = false;
  const json file = read_settings(*root.path / "engine.json", broken);
  auto it = file.find("endpoint");
  return it != file.end() && it->is_string() ? it->get<std::string>() : "";
}

json get_engine_settings(App&, const json&) {
  bool broken = false;
  const json file = read_settings(settings_file(), broken);
  json out = json::object();
  auto it = file.find("voiceSource");
  out["voiceSource"] = it != file.end() && it->is_string() && is_voice_source(it->get<std::string>())
                           ? it->get<std::string>()
                           : kDefaultSource;
  return out;
}

json set_engine_settings(App& app, const json& args) {
  const std::string source = arg_string(args, "set_engine_settings", "voiceSource");
  if (!is_voice_source(source))
    throw CommandError("Unknown voice source \"" + source.substr(0, 40) + "\": expected auto, online or offline.");
  const fs::path file = settings_file();
  bool broken = false;
  json settings = read_settings(file, broken);
  if (broken)
    throw CommandError("The engine settings file " + path_text(file) +
                       " is not readable JSON; correct or remove it first.");
  settings["voiceSource"] = source;
  write_atomically(file, settings.dump(2) + "\n");
  return get_engine_settings(app, args);
}

}  // namespace narrafon
