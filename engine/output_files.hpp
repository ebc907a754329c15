#pragma once
// Output files are written under a temporary name beside the target and
// renamed into place, so a file at the target path is always complete.
#include <cstdio>
#include <filesystem>
#include <string>

namespace engine {

struct PendingFile {
  std::filesystem::path target;
  std::filesystem::path temp;
  std::FILE* file = nullptr;
};

// Creates the temporary file; throws std::runtime_error naming the target.
PendingFile open_pending(const std::filesystem::path& target);
// Closes the temporary file, checking that everything reached it.
void finish_writing(PendingFile& f);
// Renames the finished temporary file onto the target.
void commit(PendingFile& f);
// Closes and removes the temporary file, ignoring errors.
void discard(PendingFile& f);

// Removes every temporary file still pending if the process is told to stop.
void install_cleanup_on_signals();

}  // namespace engine
