#pragma once
// The user's files: reading a script safely, and writing results under a
// temporary name that becomes the real one only when the whole job worked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/outputs.hpp"

namespace narrafon::cli {

using narrafon::OutputSet;
using narrafon::remove_pending_outputs;

// The script's text: from `file`, or standard input when it is empty or
// "-", made ready by the core's rules (UTF-8, no byte-order mark, Markdown
// reduced to spoken text). Missing files, folders, FIFOs, oversized and
// non-UTF-8 input are usage Failures with a clear message.
std::string read_script(const std::string& file);

// `input` with its extension replaced: chapter1.txt -> chapter1.mp3.
std::filesystem::path beside(const std::filesystem::path& input, const std::string& extension);

// An output of the core's OutputSet checked and begun, with its refusals as
// usage Failures (exit 2).
std::filesystem::path add_output(OutputSet& outputs, const std::filesystem::path& path, bool force,
                                 const std::vector<std::filesystem::path>& inputs);

}  // namespace narrafon::cli
