#pragma once
// Local-file URLs for playback: only regular files below the cache root or
// the data root, resolved canonically, with HTTP Range support.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace narrafon {

// Sent with every local file: such a file never runs as a page of ours.
inline constexpr const char* kLocalFilePolicy = "sandbox; default-src 'none'";

struct ScopedFile {
  int status = 404;  // 200 when usable, else 403 or 404
  std::filesystem::path path;  // canonical path when status is 200
  std::uint64_t size = 0;
  std::string mime;  // "audio/mpeg" for .mp3, ...
};

// `requested` is the absolute path as the page named it (already
// percent-decoded once by the caller's URL parsing; a remaining "%2F" or
// ".." component is refused).
ScopedFile resolve_scoped_file(std::string_view requested);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Parses a "Range: bytes=..." header value against a file size. nullopt
// means "no usable range: serve the whole file" when the header is absent or
// malformed; `unsatisfiable` is set for a range that starts past the end
// (answer 416).
std::optional<ByteRange> parse_range(std::string_view header,
                                     std::uint64_t size, bool& unsatisfiable);

}  // namespace narrafon
