// Questions the page asks about places on disk before it saves there: a
// browser has no file dialog for the machine's paths, so the page checks a
// typed path itself (is it a folder, may we write there, is a file in the
// way) and starts its prompts in the user's home folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/commands.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

bool writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

}  // namespace

json home_folder(App&, const json&) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw CommandError("The home folder is not known.");
  return path_text(fs::path(home));
}

json inspect_path(App&, const json& args) {
  const std::string text = arg_string(args, "inspect_path", "path");
  if (text.find('\0') != std::string::npos) throw CommandError("The path is not valid.");
  const fs::path path(text);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  const bool exists = !ec && fs::exists(st);
  const bool folder = exists && fs::is_directory(st);
  // Where a file saved at this path would go.
  const fs::path parent = path.has_filename() ? path.parent_path() : path;
  std::error_code pec;
  const bool parent_folder = !parent.empty() && fs::is_directory(parent, pec);

  json out = json::object();
  out["path"] = path_text(path);
  out["absolute"] = path.is_absolute();
  out["exists"] = exists;
  out["folder"] = folder;
  out["writable"] = exists && writable(path);
  out["parentFolder"] = parent_folder;
  out["parentWritable"] = parent_folder && writable(parent);
  return out;
}

}  // namespace narrafon
