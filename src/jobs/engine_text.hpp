#pragma once
// How a text reaches the engine. The kernel refuses any single argument over
// 128 KiB ("Argument list too long"), and one chunk can be that long (a
// script with no sentence ends is one chunk), so such a text is written to
// a file in the work folder and handed over as --text-file=.
#include <filesystem>
#include <string>
#include <string_view>

namespace narrafon {

// Longest "--text=..." argument passed as it is: the kernel's per-argument
// limit counts the terminating NUL.
inline constexpr std::size_t kMaxTextArgument = 128 * 1024 - 1;

// The engine's text argument; owns the text file, if one was written, and
// removes it when destroyed.
struct EngineText {
  EngineText() = default;
  EngineText(EngineText&& other) noexcept;
  EngineText& operator=(EngineText&& other) noexcept;
  ~EngineText();

  std::string argument;         // "--text=..." or "--text-file=..."
  std::filesystem::path file;   // the text file, empty when none
  std::string error;            // why the text file could not be written
};

// Writes the file into `folder` (hidden, named by this process's id, so a
// later job can tell a leftover of a dead process) only when it is needed.
EngineText engine_text(std::string_view text, const std::filesystem::path& folder);

}  // namespace narrafon
