#pragma once
// The desktop bridge's decisions, kept free of GTK so they can be tested
// without a display: which origin may call, what a message asks for, how
// answers and events are written, and where a navigation may go.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib.hpp"

namespace narrafon::shell {

// The page's own origin; nothing else may reach the bridge.
inline constexpr std::string_view kAppOrigin = "narrafon://app";
inline constexpr std::string_view kPageScheme = "narrafon";
inline constexpr std::string_view kFileScheme = "narrafon-file";
// Origin of local-file URLs, for the page's Content-Security-Policy.
inline constexpr std::string_view kFileOrigin = "narrafon-file://local";

// True for a URI whose origin is exactly narrafon://app (any path, query or
// fragment). Letter case of scheme and host is ignored, as URLs do.
bool is_app_uri(std::string_view uri);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct CommandCall {
  std::string cmd;
  json args;  // always an object or the value the page sent
};
struct PickFolder {};
struct SaveDialog {
  std::string default_path;
  std::vector<FileFilter> filters;
};
// Asks for one existing file to read, starting in `start_folder`.
struct OpenDialog {
  std::string title;
  std::string start_folder;
  std::vector<FileFilter> filters;
};
// Shows the folder holding `path` in the system's file manager.
struct RevealPath {
  std::string path;
};
// A message that is none of the above; `error` is the answer.
struct BadMessage {
  std::string error;
};
using BridgeRequest =
    std::variant<CommandCall, PickFolder, SaveDialog, OpenDialog, RevealPath, BadMessage>;

// What the page posted: {cmd, args}, {dialog: "pickFolder"},
// {dialog: "save", defaultPath, filters}, {dialog: "open", title,
// defaultPath, filters} or {dialog: "reveal", path}.
BridgeRequest parse_request(const json& message);

// The name to report in a refusal: the command, or the dialog's name.
std::string request_name(const json& message);

// The envelope the page's promise resolves with.
json reply_envelope(const Reply& reply);
json dialog_envelope(const std::optional<std::string>& path);
// A call from a frame that is not the page's own origin.
json refused_envelope(const json& message);

// The JavaScript that hands one event to the page.
std::string event_script(const std::string& name, const json& payload);

enum class NavigationVerdict {
  Allow,           // stays inside the page's own origin
  OpenExternally,  // a link for the system's default handler
  Refuse,
};

// `new_window`: target "_blank" or window.open; `modifier`: Ctrl or Shift
// held during the click.
NavigationVerdict classify_navigation(std::string_view uri, bool new_window,
                                      bool modifier);

// The path of the page file a narrafon://app/ URI names (query and fragment
// removed), or nullopt for any other origin.
std::optional<std::string> page_path(std::string_view uri);

// The absolute file path a narrafon-file://local/ URI names, percent-decoded
// once, or nullopt when the URI is not such a URL or is malformed.
std::optional<std::string> file_url_path(std::string_view uri);

// Splits the save dialog's default path into its folder (may be empty) and
// file name (may be empty when the path ends in a separator).
std::pair<std::string, std::string> split_default_path(std::string_view path);

}  // namespace narrafon::shell
