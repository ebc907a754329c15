#pragma once
// The user's files: reading a script safely, and writing results under a
// temporary name that becomes the real one only when the whole job worked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace narrafon::cli {

// Scripts above this size are refused: ten megabytes is days of speech.
inline constexpr std::size_t kMaxScriptBytes = 10u * 1000 * 1000;

// The script's text: from `file`, or standard input when it is empty or
// "-". A leading byte-order mark is dropped. Missing files, folders,
// oversized and non-UTF-8 input are usage Failures with a clear message.
std::string read_script(const std::string& file);

// The first byte offset at which `bytes` stops being UTF-8, or npos.
std::size_t invalid_utf8_offset(std::string_view bytes);

// `input` with its extension replaced: chapter1.txt -> chapter1.mp3.
std::filesystem::path beside(const std::filesystem::path& input, const std::string& extension);

// A set of output files written as temporary files in their own folders
// and renamed into place together by commit(). Whatever is not committed
// is removed, also when the program is stopped at once.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Checks `path` (its folder exists and takes files, it is not a folder,
  // not one of `inputs`, not already there unless `force`) and creates its
  // temporary file. Returns the temporary path to write to.
  std::filesystem::path add(const std::filesystem::path& path, bool force,
                            const std::vector<std::filesystem::path>& inputs);
  // Drops one output that will not be written after all.
  void drop(const std::filesystem::path& path);
  // Renames every temporary file to its final name.
  void commit();

 private:
  struct Entry {
    std::filesystem::path final_path;
    std::filesystem::path temp;
  };
  std::vector<Entry> entries_;
};

// Removes every temporary output not yet renamed (for a hard stop).
void remove_pending_outputs();

}  // namespace narrafon::cli
