#pragma once
// A job's chunk files to what the user keeps. Failures throw CommandError
// with the texts the file commands answer.
#include <string>
#include <vector>

#include "base/app.hpp"

namespace narrafon {

// Joins the chunk files byte for byte into `output_path`; with `cleanup`
// the chunks go afterwards. Returns the output path.
std::string join_audio(const std::vector<std::string>& chunk_paths, const std::string& output_path,
                       bool cleanup);

struct ExportedAudio {
  std::string folder;
  std::string output_path;
};
// "Narrafon-<job>/voiceover.mp3" in `dest_dir`, with a "chunks" folder
// holding copies of the chunks when `save_chunks`.
ExportedAudio export_audio_folder(const std::string& dest_dir, const std::string& output_path,
                                  const std::vector<std::string>& chunk_paths, bool save_chunks);

// A whole-file copy to a place the user chose.
void save_file_copy(const std::string& src, const std::string& dest);

// Deletes a file, never a folder, ignoring every failure. A path with a NUL
// is left alone: the system would delete the file named by its first part.
void remove_file_quietly(const std::string& path);

}  // namespace narrafon
