// The list of recent voice-overs and podcasts: a small index file in the
// data root, newest first, at most twenty entries. The page adds each run
// that finishes (also one that finished while the user was elsewhere), lists
// them, and removes entries; the audio files themselves stay where the jobs
// left them and are never touched here.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "commands/commands.hpp"
#include "base/file_bytes.hpp"
#include "base/settings_file.hpp"
#include "media/subtitles.hpp"
#include "base/workdir.hpp"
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
  const SettingsText now = read_settings_text(path);
  return now.readable() ? recent_entries(now.text) : json::array();
}

// Reads the list, lets `change` make the next one (nullopt: no change) and
// writes it, under the index's lock: a window and the command line adding
// at the same moment both keep their entries, and a reader sees the old
// list or the new one.
void update_index(const fs::path& path, const std::function<std::optional<json>(json)>& change) {
  const std::string why = update_settings_file(path, [&](const SettingsText& now) {
    auto next = change(now.readable() ? recent_entries(now.text) : json::array());
    return next ? std::optional<std::string>(next->dump(2)) : std::nullopt;
  });
  if (!why.empty()) throw CommandError("failed to write recent list: " + why);
}

// A path holding a NUL would reach the system as another, shorter path.
void check_path(const std::string& path) {
  if (has_nul(path)) throw CommandError("The path is not valid.");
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

  check_path(output);
  if (saved) check_path(*saved);

  std::error_code ec;
  const std::string bytes = read_file_bytes(output, ec);
  if (ec) throw CommandError("failed to read " + output + ": " + os_error(ec));

  const auto duration = static_cast<std::uint64_t>(mp3_duration_ms(bytes) + 0.5);

  json entry;
  update_index(index_path(), [&](json list) -> std::optional<json> {
    const std::uint64_t created = now_millis();
    // Ids are the creation time; two entries in one millisecond get a suffix.
    std::string id = std::to_string(created);
    for (int n = 1;; ++n) {
      bool taken = false;
      for (const auto& e : list) taken = taken || e["id"] == id;
      if (!taken) break;
      id = std::to_string(created) + "-" + std::to_string(n);
    }
    entry = json::object();
    entry["id"] = id;
    entry["kind"] = kind;
    entry["name"] = name ? json(*name) : json(nullptr);
    entry["voices"] = voices ? json(*voices) : json::array();
    entry["outputPath"] = output;
    entry["savedPath"] = saved ? json(*saved) : json(nullptr);
    entry["durationMs"] = duration;
    entry["createdAt"] = created;

    json next = json::array({entry});
    for (auto& e : list) {
      if (next.size() >= kMaxRecent) break;
      // One file, one entry: a run recorded again moves to the top.
      if (e["outputPath"] != output) next.push_back(std::move(e));
    }
    return next;
  });
  return shown(entry);
}

json remove_recent(App&, const json& args) {
  const std::string id = arg_string(args, "remove_recent", "id");
  update_index(index_path(), [&](json list) -> std::optional<json> {
    json next = json::array();
    for (auto& e : list)
      if (e["id"] != id) next.push_back(std::move(e));
    if (next.size() == list.size()) return std::nullopt;
    return next;
  });
  return nullptr;
}

json set_recent_saved_path(App&, const json& args) {
  const char* cmd = "set_recent_saved_path";
  const std::string output = arg_string(args, cmd, "outputPath");
  const std::string saved = arg_string(args, cmd, "savedPath");
  check_path(output);
  check_path(saved);
  json found = nullptr;
  update_index(index_path(), [&](json list) -> std::optional<json> {
    // Found by its audio, as the page knows a finished run by its file; the
    // entry keeps its place and date: saving a copy is not a new voice-over.
    for (auto& e : list)
      if (e["outputPath"] == output) {
        e["savedPath"] = saved;
        found = e;
        return list;
      }
    return std::nullopt;
  });
  return found.is_null() ? json(nullptr) : shown(found);
}

}  // namespace narrafon
