/*
 * Sorts the page's JSON messages into typed requests, writes the JSON answers and event scripts
 * that go back, and judges URIs. Nothing here keeps state between calls. The URI questions share
 * one matcher, after_authority: is_app_uri asks only whether it matched, while page_path and
 * file_url_path cut off the query and decode what it returns. A malformed message comes back as a
 * BadMessage value whose text is the answer.
 */
#include "shell/gtk/bridge_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace narrafon::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of a URI in lower case, or "" when it has none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return {};
  for (char c : uri.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return {};
  return lower(uri.substr(0, colon));
}

// What follows "<scheme>://<host>" when the URI has exactly that scheme and
// host (no user, no port), else nullopt. The rest starts with '/', '?' or
// '#', or is empty.
std::optional<std::string_view> after_authority(std::string_view uri,
                                                std::string_view scheme,
                                                std::string_view host) {
  std::string prefix = std::string(scheme) + "://" + std::string(host);
  if (uri.size() < prefix.size() || lower(uri.substr(0, prefix.size())) != prefix)
    return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#')
    return std::nullopt;
  return rest;
}

std::string_view strip_query(std::string_view rest) {
  auto end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt for a broken escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: with i = 0, "%41" has size 3 and passes, giving 4 * 16 + 1 = 65,
      // 'A', while "%4" is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      // Together with the loop's own step this moves past both digits, so decoded text is not
      // decoded again: "%2541" becomes "%41".
      i += 2;
    }
    // Tested after decoding, so it catches "%00" as well as a raw NUL, which would cut the path
    // short in C calls.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// An empty list means no filters were given, nullopt that the value is malformed; one bad entry
// refuses the whole list. A filter without `extensions` is kept with none.
std::optional<std::vector<FileFilter>> parse_filters(const json& filters) {
  std::vector<FileFilter> out;
  if (filters.is_null()) return out;
  if (!filters.is_array()) return std::nullopt;
  for (const auto& f : filters) {
    if (!f.is_object()) return std::nullopt;
    auto name = f.find("name");
    auto exts = f.find("extensions");
    if (name == f.end() || !name->is_string()) return std::nullopt;
    FileFilter filter{name->get<std::string>(), {}};
    if (exts != f.end() && !exts->is_null()) {
      if (!exts->is_array()) return std::nullopt;
      for (const auto& e : *exts) {
        if (!e.is_string()) return std::nullopt;
        filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The `defaultPath` and `filters` both file dialogs take; a refusal when
// either is malformed.
std::optional<BadMessage> read_path_and_filters(const json& message, const std::string& what,
                                                std::string& path, std::vector<FileFilter>& filters) {
  auto given = message.find("defaultPath");
  if (given != message.end() && !given->is_null()) {
    if (!given->is_string()) return BadMessage{"invalid " + what + ": `defaultPath` must be a string"};
    path = given->get<std::string>();
  }
  auto list = message.find("filters");
  auto parsed = parse_filters(list == message.end() ? json() : *list);
  if (!parsed) return BadMessage{"invalid " + what + ": `filters` must be a list of {name, extensions}"};
  filters = std::move(*parsed);
  return std::nullopt;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  return after_authority(uri, kPageScheme, "app").has_value();
}

BridgeRequest parse_request(const json& message) {
  if (!message.is_object())
    return BadMessage{"invalid bridge message: expected an object with `cmd` or `dialog`"};
  // `dialog` is looked at first, so a message carrying both keys is taken as a dialog and its
  // `cmd` is not run.
  if (auto dialog = message.find("dialog"); dialog != message.end()) {
    if (*dialog == "pickFolder") return PickFolder{};
    if (*dialog == "reveal") {
      auto path = message.find("path");
      if (path == message.end() || !path->is_string() || path->get<std::string>().empty())
        return BadMessage{"invalid reveal: `path` must be a non-empty string"};
      return RevealPath{path->get<std::string>()};
    }
    if (*dialog == "save") {
      SaveDialog save;
      if (auto bad = read_path_and_filters(message, "save dialog", save.default_path, save.filters))
        return *bad;
      return save;
    }
    if (*dialog == "open") {
      OpenDialog open;
      if (auto bad = read_path_and_filters(message, "open dialog", open.start_folder, open.filters))
        return *bad;
      auto title = message.find("title");
      if (title != message.end() && !title->is_null()) {
        if (!title->is_string()) return BadMessage{"invalid open dialog: `title` must be a string"};
        open.title = title->get<std::string>();
      }
      return open;
    }
    return BadMessage{"Command " + request_name(message) + " not found"};
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return BadMessage{"invalid bridge message: expected an object with `cmd` or `dialog`"};
  auto args = message.find("args");
  // Missing or null arguments become {}, so a command without any still gets an object; other
  // values, an array for instance, pass unchanged.
  json value = (args == message.end() || args->is_null()) ? json::object() : *args;
  return CommandCall{cmd->get<std::string>(), std::move(value)};
}

std::string request_name(const json& message) {
  if (message.is_object()) {
    for (const char* key : {"cmd", "dialog"}) {
      auto it = message.find(key);
      if (it != message.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return "<unnamed>";
}

json reply_envelope(const Reply& reply) {
  if (reply.ok) return json{{"ok", true}, {"value", reply.value}};
  return json{{"ok", false}, {"error", reply.error}};
}

json dialog_envelope(const std::optional<std::string>& path) {
  // A cancelled dialog is a success with a null value, not an error. Both branches are wrapped in
  // json because the conditional needs one common type.
  return json{{"ok", true}, {"value", path ? json(*path) : json(nullptr)}};
}

json refused_envelope(const json& message) {
  return json{{"ok", false},
              {"error", "Command " + request_name(message) + " not allowed by ACL"}};
}

std::string event_script(const std::string& name, const json& payload) {
  // Name and payload go through JSON, which quotes and escapes them as JavaScript literals. The
  // replace handler matters for text that is not valid UTF-8: dump would throw on it by default,
  // here the bad bytes become U+FFFD.
  auto text = [](const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return "window.__narrafonEvent && window.__narrafonEvent(" + text(json(name)) +
         ", " + text(payload) + ");";
}

NavigationVerdict classify_navigation(std::string_view uri, bool new_window,
                                      bool modifier) {
  // A second window of the page is never opened; the page stays the only one.
  if (is_app_uri(uri)) return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Allow;
  std::string scheme = scheme_of(uri);
  bool external = scheme == "http" || scheme == "https" || scheme == "mailto" ||
                  scheme == "tel";
  // A plain click on an outside link is refused, since following it would replace the page; the
  // same link with Ctrl held goes to the system. Other schemes, such as file, are refused either
  // way.
  if (external && (new_window || modifier)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

std::optional<std::string> page_path(std::string_view uri) {
  auto rest = after_authority(uri, kPageScheme, "app");
  if (!rest) return std::nullopt;
  // Cut before decoding, so an escaped question mark stays in the path: "/a%3Fb?x" gives "/a?b".
  std::string_view path = strip_query(*rest);
  if (path.empty()) return std::string("/");
  // A broken escape leaves the path as written here, whereas file_url_path refuses the URI.
  return percent_decode(path).value_or(std::string(path));
}

std::optional<std::string> file_url_path(std::string_view uri) {
  auto rest = after_authority(uri, kFileScheme, "local");
  if (!rest) return std::nullopt;
  std::string_view path = strip_query(*rest);
  if (path.empty() || path[0] != '/') return std::nullopt;
  return percent_decode(path);
}

std::pair<std::string, std::string> split_default_path(std::string_view path) {
  // "/a/b.txt" splits into "/a" and "b.txt", "/a/" into "/a" and "", and "b.txt" into "" and
  // "b.txt".
  std::filesystem::path p{std::string(path)};
  return {p.parent_path().string(), p.filename().string()};
}

}  // namespace narrafon::shell
