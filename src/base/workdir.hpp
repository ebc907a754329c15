#pragma once
// Shared by generation jobs and podcasts: numbered working files and
// folders named by their start time.
#include <filesystem>
#include <optional>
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

// Removes the hidden working files that processes which are no longer
// running left in `folder` (an engine killed mid-write leaves
// ".chunk_0003.mp3.part-PID"; a killed host ".text-PID-XXXXXX"). Files of
// running processes are left alone; every failure is ignored.
void sweep_stale_working_files(const std::filesystem::path& folder);

// The process id in such a name, or 0 when the name is not one of them.
long working_file_owner(std::string_view name);

// One voice-over or podcast is spoken by one voice source (online or
// offline). The engine reads and writes a marker file in the job's folder;
// the core creates it empty, which is what tells the engine that the folder
// is a job. Failures are ignored: without the marker each chunk chooses.
void mark_voice_source_folder(const std::filesystem::path& dir);
// "online" or "offline" once the engine has decided, else std::nullopt.
std::optional<std::string> folder_voice_source(const std::filesystem::path& dir);

}  // namespace narrafon
