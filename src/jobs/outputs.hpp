#pragma once
// Files a job delivers to paths the user named: written under hidden
// temporary names beside their targets and renamed into place together only
// when the whole job worked, so a failed or stopped job never leaves half a
// file, and an existing file is replaced only when the user said so.
#include <filesystem>
#include <string>
#include <vector>

namespace narrafon {

class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Checks `path` (its folder exists, it is not a folder, not one of
  // `inputs`, not there already unless `force`) and creates its temporary
  // file; throws CommandError with a sentence for the user otherwise.
  // Returns the temporary path to write to.
  std::filesystem::path add(const std::filesystem::path& path, bool force,
                            const std::vector<std::filesystem::path>& inputs);
  // Drops one output that will not be written after all.
  void drop(const std::filesystem::path& path);
  // Renames every temporary file to its final name. Without `force` a file
  // that appeared at a final name meanwhile is not replaced: CommandError.
  void commit();

 private:
  struct Entry {
    std::filesystem::path final_path;
    std::filesystem::path temp;
    bool force = false;
  };
  std::vector<Entry> entries_;
};

// Removes every temporary output of this process not yet renamed (for a
// stop at once, from a signal watcher).
void remove_pending_outputs();

}  // namespace narrafon
