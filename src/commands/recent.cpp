// The list of recent voice-overs and podcasts: a small index file in the
// data root, newest first, at most twenty entries. The page adds each run
// that finishes (also one that finished while the user was elsewhere), lists
// them, and removes entries; the audio files themselves stay where the jobs
// left them and are never touched here.
#include <cstdio>
#include <filesystem>

#include "commands/commands.hpp"
#include "commands/file_bytes.hpp"
#include "media/subtitles.hpp"
#include "commands/workdir.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRecent = 20;

fs::path index_path() {
  Root root = data_root();
  if (!root.path) throw CommandError("failed to resolve data dir: " + root.error);
  return *root.path / "recent.json";
}

// A missing or unreadable index is an empty list: the list is a convenience
// and must never stand in the way of a run.
json read_index(const fs::path& path) {
  std::error_code ec;
  const std::string text = read_file_bytes(path, ec);
  if (ec) return json::array();
  json list = json::parse(text, nullptr, false);
  if (!list.is_array()) return json::array();
  json out = json::array();
  for (auto& entry : list)
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
        entry.contains("outputPath") && entry["outputPath"].is_string())
      out.push_back(entry);
  return out;
}

// Written beside and renamed into place, so a reader never sees half a list.
void write_index(const fs::path& path, const json& list) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw CommandError("failed to write recent list: " + os_error(ec));
  const fs::path temp = path.string() + ".tmp";
  {
    OutputFile out(temp, ec);
    if (ec) throw CommandError("failed to write recent list: " + os_error(ec));
    if (auto why = out.write_all(list.dump(2)); !why.empty())
      throw CommandError("failed to write recent list: " + why);
    if (auto why = out.close(); !why.empty())
      throw CommandError("failed to write recent list: " + why);
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw CommandError("failed to write recent list: " + os_error(ec));
  }
}

// The entry as the page sees it: the stored members plus whether the audio
// is still there (the cache may have been cleared meanwhile).
json shown(const json& entry) {
  json out = entry;
  std::error_code ec;
  out["available"] = fs::is_regular_file(entry["outputPath"].get<std::string>(), ec);
  return out;
}

}  // namespace

json list_recent(App&, const json&) {
  json out = json::array();
  for (const auto& entry : read_index(index_path())) out.push_back(shown(entry));
  return out;
}

json add_recent(App&, const json& args) {
  const char* cmd = "add_recent";
  const std::string kind = arg_string(args, cmd, "kind");
  if (kind != "voiceover" && kind != "podcast")
    throw CommandError("Unknown kind of recent entry: " + kind + ".");
  const auto name = arg_opt_string(args, cmd, "name");
  const auto voices = arg_opt_strings(args, cmd, "voices");
  const std::string output = arg_string(args, cmd, "outputPath");
  const auto saved = arg_opt_string(args, cmd, "savedPath");

  std::error_code ec;
  const std::string bytes = read_file_bytes(output, ec);
  if (ec) throw CommandError("failed to read " + output + ": " + os_error(ec));

  const fs::path path = index_path();
  json list = read_index(path);
  const std::uint64_t created = now_millis();
  // Ids are the creation time; two entries in one millisecond get a suffix.
  std::string id = std::to_string(created);
  for (int n = 1;; ++n) {
    bool taken = false;
    for (const auto& e : list) taken = taken || e["id"] == id;
    if (!taken) break;
    id = std::to_string(created) + "-" + std::to_string(n);
  }

  json entry = json::object();
  entry["id"] = id;
  entry["kind"] = kind;
  entry["name"] = name ? json(*name) : json(nullptr);
  entry["voices"] = voices ? json(*voices) : json::array();
  entry["outputPath"] = output;
  entry["savedPath"] = saved ? json(*saved) : json(nullptr);
  entry["durationMs"] = static_cast<std::uint64_t>(mp3_duration_ms(bytes) + 0.5);
  entry["createdAt"] = created;

  json next = json::array({entry});
  for (auto& e : list) {
    if (next.size() >= kMaxRecent) break;
    // One file, one entry: a run recorded again moves to the top.
    if (e["outputPath"] != output) next.push_back(e);
  }
  write_index(path, next);
  return shown(entry);
}

json remove_recent(App&, const json& args) {
  const std::string id = arg_string(args, "remove_recent", "id");
  const fs::path path = index_path();
  json list = read_index(path);
  json next = json::array();
  for (auto& e : list)
    if (e["id"] != id) next.push_back(e);
  if (next.size() != list.size()) write_index(path, next);
  return nullptr;
}

json set_recent_saved_path(App&, const json& args) {
  const char* cmd = "set_recent_saved_path";
  const std::string output = arg_string(args, cmd, "outputPath");
  const std::string saved = arg_string(args, cmd, "savedPath");
  const fs::path path = index_path();
  json list = read_index(path);
  // Found by its audio, as the page knows a finished run by its file; the
  // entry keeps its place and date: saving a copy is not a new voice-over.
  for (auto& e : list)
    if (e["outputPath"] == output) {
      e["savedPath"] = saved;
      write_index(path, list);
      return shown(e);
    }
  return nullptr;
}

}  // namespace narrafon
