/*
 * Picks a content type from the file name's extension alone, without opening the file. The
 * returned views refer to string literals, so they stay valid after the call.
 */
#include "platform/mime.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace narrafon {

std::string_view mime_type(std::string_view file_name) {
  // Keys must be lower case, and the size must equal the row count: spare slots would hold empty
  // pairs, which a name ending in a dot would match.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20>
      kTypes{{
          {"html", "text/html; charset=utf-8"},
          {"js", "text/javascript; charset=utf-8"},
          {"mjs", "text/javascript; charset=utf-8"},
          {"css", "text/css; charset=utf-8"},
          {"json", "application/json"},
          {"map", "application/json"},
          {"png", "image/png"},
          {"jpg", "image/jpeg"},
          {"svg", "image/svg+xml"},
          {"ico", "image/x-icon"},
          {"webp", "image/webp"},
          {"woff", "font/woff"},
          {"woff2", "font/woff2"},
          {"mp3", "audio/mpeg"},
          {"wav", "audio/wav"},
          {"wasm", "application/wasm"},
          {"txt", "text/plain; charset=utf-8"},
          {"srt", "application/x-subrip"},
          {"vtt", "text/vtt; charset=utf-8"},
          {"webmanifest", "application/manifest+json"},
      }};
  // Directories go first, so the dot in "/a.b/readme" is not taken for an extension.
  auto slash = file_name.find_last_of('/');
  auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(base.substr(dot + 1));
  // Taking unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace narrafon
