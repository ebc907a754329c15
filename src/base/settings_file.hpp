#pragma once
// The data root's small settings and record files (recent.json,
// engine.json): read whole under a ceiling, and replaced whole under a lock
// so that two processes changing one at the same moment lose nothing and a
// reader always finds a complete file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace narrafon {

// Far above what these files hold (twenty recent entries, a few settings):
// anything larger is not one of ours, and is not read.
inline constexpr std::size_t kMaxSettingsFile = 1u << 20;

struct SettingsText {
  bool missing = false;  // there is no file: the defaults apply
  std::string text;      // the whole file, when it could be read
  std::string why;       // why it could not be (a device, FIFO, too large...)
  bool readable() const { return !missing && why.empty(); }
};

// The file's bytes: a regular file of at most kMaxSettingsFile bytes.
SettingsText read_settings_text(const std::filesystem::path& file);

// The text as JSON, its nesting bounded as for command arguments; a
// discarded value when it is not JSON.
json parse_settings(std::string_view text);

// recent.json's entries that carry what the page relies on (an id and the
// audio's path); anything else reads as no entries at all.
json recent_entries(std::string_view text);

// engine.json's object; nullopt when the text is not a JSON object.
std::optional<json> settings_object(std::string_view text);

// What a change makes of the file as it is now: the new text, or nullopt
// to leave the file alone.
using SettingsChange = std::function<std::optional<std::string>(const SettingsText& now)>;

// Reads `file`, applies `change` and writes the result, all under an
// exclusive lock on a lock file beside it, so concurrent changes (other
// windows, the command line) are applied one after another. The new text
// goes to a freshly created temporary file beside the target, renamed over
// it once complete: readers, who take no lock, see the old file or the new
// one. Returns the reason on failure, empty on success; what `change`
// throws passes through, with the lock released.
std::string update_settings_file(const std::filesystem::path& file, const SettingsChange& change);

// Runs `body` under the lock update_settings_file takes for `file`, for a
// file that is read and replaced by other means (the dictionary): a change
// made of what was read must not be lost to another made at the same time.
// Returns why the lock could not be taken, empty once `body` has run; what
// `body` throws passes through, with the lock released.
std::string with_file_lock(const std::filesystem::path& file, const std::function<void()>& body);

}  // namespace narrafon
