#pragma once
// Shared by generation jobs and podcasts: numbered working files and
// folders named by their start time.
#include <filesystem>
#include <string>
#include <string_view>

namespace narrafon {

// prefix + index with at least four digits + extension: chunk_0012.mp3.
std::string numbered_name(std::string_view prefix, std::size_t index,
                          std::string_view extension);

// Milliseconds since 1970-01-01 UTC (0 before that).
std::uint64_t now_millis();

// Creates parent/<millis> for the current time; when that name is taken
// (another job started in the same millisecond) the next free value is
// used. On failure `ec` is set and the path is empty.
std::filesystem::path create_timestamped_dir(const std::filesystem::path& parent,
                                             std::error_code& ec);

}  // namespace narrafon
