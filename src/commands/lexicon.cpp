// The pronunciation dictionary's commands: list, add or edit, remove,
// import and export. Every change rewrites <data root>/lexicon.json whole.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "base/settings_file.hpp"
#include "commands/commands.hpp"
#include "platform/paths.hpp"
#include "script/lexicon.hpp"
#include "script/lexicon_formats.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

// Turns the runtime_error that lexicon_path throws into a CommandError with the same text, the
// error type the commands here report with.
std::filesystem::path stored_path() {
  try {
    return lexicon_path();
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

// The stored dictionary; a damaged file is never written over.
std::vector<LexiconEntry> load(const std::filesystem::path& path) {
  LexiconFile file = read_lexicon(path);
  if (!file.error.empty()) throw CommandError(file.error);
  // The move is spelled out because a member of a local is not moved by a plain return; without it
  // the whole list would be copied.
  return std::move(file.entries);
}

// Runs a read-change-write of the stored dictionary under its lock, so that
// the window and the command line changing it at the same moment both keep
// their changes.
void changing(const std::filesystem::path& path, const std::function<void()>& change) {
  // An empty string means success here, as in store below; any other text is the reason and goes
  // into the error.
  if (auto why = with_file_lock(path, change); !why.empty())
    throw CommandError("failed to write dictionary: " + why);
}

// Called only from inside a change passed to changing, so the list written is the one loaded under
// the same lock.
void store(const std::filesystem::path& path, const std::vector<LexiconEntry>& entries) {
  if (auto why = write_lexicon(path, entries); !why.empty())
    throw CommandError("failed to write dictionary: " + why);
}

// Adds to the entry's own JSON a problem member: null when nothing is wrong, else the text that
// says what is.
json shown(const LexiconEntry& e) {
  json j = lexicon_entry_json(e);
  const std::string problem = lexicon_entry_problem(e);
  j["problem"] = problem.empty() ? json(nullptr) : json(problem);
  return j;
}

// A missing format is passed on as an empty name together with the path, and lexicon_format
// settles the choice from the two.
LexiconFormat format_arg(const json& args, const char* cmd, const std::string& path) {
  const auto name = arg_opt_string(args, cmd, "format");
  const auto format = lexicon_format(name.value_or(""), path);
  if (!format) throw CommandError("Unknown dictionary format " + *name + ": use text or pls.");
  return *format;
}

// The same file, by its identity when both exist, else by the path they
// would have.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  if (fs::equivalent(a, b, ea)) return true;
  // Both error codes are set afresh here, so a failed equivalent, as when one file does not exist
  // yet, does not count against the comparison. A path that cannot be resolved makes the answer
  // false.
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::string checked_path(const json& args, const char* cmd) {
  const std::string& path = arg_string(args, cmd, "path");
  // System calls end a path at its first NUL, so a name such as "a.txt", NUL, ".pls" would
  // otherwise open a.txt while the rest of the code sees the longer name.
  if (path.empty() || path.find('\0') != std::string::npos)
    throw CommandError("Choose a file for the dictionary.");
  return path;
}

}  // namespace

json list_lexicon(App&, const json&) {
  const auto path = stored_path();
  LexiconFile file = read_lexicon(path);
  if (!file.error.empty()) throw CommandError(file.error);
  json entries = json::array();
  for (const auto& e : file.entries) entries.push_back(shown(e));
  json out = json::object();
  out["path"] = path_text(path);
  out["entries"] = std::move(entries);
  out["unusable"] = file.skipped;
  return out;
}

// Adds or edits one entry. The entry is normalized and checked before the lock is taken, so a bad
// one never reaches the file; the checks that depend on the other entries run under the lock.
json save_lexicon_entry(App&, const json& args) {
  const char* cmd = "save_lexicon_entry";
  LexiconEntry entry;
  try {
    entry = normalized_entry(lexicon_entry_from_json(arg_object(args, cmd, "entry")));
  } catch (const std::invalid_argument& e) {
    throw CommandError(invalid_args(cmd, "entry", e.what()));
  }
  if (auto problem = lexicon_entry_problem(entry); !problem.empty()) throw CommandError(problem);

  const auto path = stored_path();
  changing(path, [&] {
    // Loaded inside the lock: a list read earlier could miss another process's change, and storing
    // it would undo that change.
    std::vector<LexiconEntry> entries = load(path);
    // Two entries clash when their keys are equal. The entry with the same id is passed over, so
    // that an edit does not clash with its own stored form.
    const std::string key = lexicon_entry_key(entry);
    for (const auto& e : entries)
      if (e.id != entry.id && lexicon_entry_key(e) == key)
        throw CommandError("The dictionary already has an entry for \xE2\x80\x9C" + e.written +
                           "\xE2\x80\x9D.");
    // An id that is gone (removed a moment ago) comes back as it was: that
    // is how the page undoes a removal.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const LexiconEntry& e) { return entry.id != 0 && e.id == entry.id; });
    // An edit keeps the entry's place in the list. The size limit applies only to additions, so a
    // full dictionary can still be edited.
    if (it != entries.end()) {
      *it = entry;
    } else {
      if (entries.size() >= kMaxLexiconEntries)
        throw CommandError("The dictionary can hold at most 100,000 entries.");
      // Id 0 marks a new entry, which gets one more than the highest id: with 2, 9 and 5 stored it
      // becomes 10, and in an empty dictionary 1.
      if (entry.id == 0) {
        std::uint64_t top = 0;
        for (const auto& e : entries) top = std::max(top, e.id);
        entry.id = top + 1;
      }
      entries.push_back(entry);
    }
    store(path, entries);
  });
  // The change captured entry by reference, so the reply carries the id assigned there.
  return shown(entry);
}

json remove_lexicon_entry(App&, const json& args) {
  const std::uint64_t id = arg_u64(args, "remove_lexicon_entry", "id");
  const auto path = stored_path();
  // Stays null when no entry has the id; the change then returns early and the file is not
  // rewritten.
  json removed = nullptr;
  changing(path, [&] {
    std::vector<LexiconEntry> entries = load(path);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const LexiconEntry& e) { return e.id == id; });
    if (it == entries.end()) return;
    // Taken before the erase, which leaves the iterator invalid. The reply holds the full entry,
    // which can be passed to save_lexicon_entry to bring it back.
    removed = shown(*it);
    entries.erase(it);
    store(path, entries);
  });
  return removed;
}

json import_lexicon(App&, const json& args) {
  const char* cmd = "import_lexicon";
  const std::string file = checked_path(args, cmd);
  const LexiconFormat format = format_arg(args, cmd, file);
  // The import file is read and checked before the lock is taken, so a slow or bad file does not
  // hold up other changes.
  LexiconImport import = read_lexicon_import(file, format);
  if (!import.error.empty()) throw CommandError(import.error);

  const auto path = stored_path();
  // Declared outside the change because the reply needs the counts and the final size after the
  // lock is gone.
  std::vector<LexiconEntry> entries;
  LexiconMerge merge;
  changing(path, [&] {
    entries = load(path);
    merge = merge_lexicon(entries, import.entries);
    if (!merge.error.empty()) throw CommandError(merge.error);
    // An import that adds and updates nothing leaves the stored file untouched.
    if (merge.added + merge.updated > 0) store(path, entries);
  });

  json out = json::object();
  out["added"] = merge.added;
  out["updated"] = merge.updated;
  // Skipped entries and notes come from reading the import file, while the added and updated
  // counts come from the merge.
  out["skipped"] = import.skipped;
  out["notes"] = import.notes;
  out["total"] = entries.size();
  return out;
}

json export_lexicon(App&, const json& args) {
  const char* cmd = "export_lexicon";
  const std::string file = checked_path(args, cmd);
  const LexiconFormat format = format_arg(args, cmd, file);
  const auto stored = stored_path();
  // An export written over the stored dictionary would replace it with a
  // file it cannot read back, losing the entries that are off with it.
  if (same_file(file, stored))
    throw CommandError("That file is where the dictionary is kept; choose another file to export to.");
  // A dictionary that cannot be read stops the export here, before the chosen file is written.
  const std::vector<LexiconEntry> entries = load(stored);
  LexiconExport out =
      format == LexiconFormat::Pls ? lexicon_pls(entries) : lexicon_text(entries);
  if (auto why = write_file_atomically(file, out.bytes); !why.empty())
    throw CommandError("failed to write dictionary file: " + why);
  json result = json::object();
  result["path"] = file;
  result["written"] = out.written;
  result["skipped"] = out.skipped;
  result["notes"] = out.notes;
  return result;
}

}  // namespace narrafon
