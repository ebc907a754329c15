#pragma once
// The two per-user roots and the path-to-text rule.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace narrafon {

struct Root {
  std::optional<std::filesystem::path> path;
  std::string error;  // why it could not be resolved, when path is empty
};

// $XDG_CACHE_HOME (else ~/.cache) + /com.narrafon.tts: "jobs", "podcasts".
Root cache_root();
// $XDG_DATA_HOME (else ~/.local/share) + /com.narrafon.tts: "previews".
Root data_root();

// Path as text for the page and the engine; invalid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& p);

// An operating-system error as the page sees it: the system message, then
// " (os error N)"; an error of another category is its message alone.
std::string os_error(const std::error_code& ec);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace narrafon
