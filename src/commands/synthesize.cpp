// The file commands over a job's chunk files: concat_audio, export_audio,
// copy_file and cleanup_chunks.
#include "commands/commands.hpp"
#include "media/join.hpp"
#include "media/loudness_record.hpp"
#include "platform/paths.hpp"

namespace narrafon {

// Deletes nothing itself: `cleanup` is handed on to join_audio, whose value becomes the answer
// unchanged.
json concat_audio(App&, const json& args) {
  const char* cmd = "concat_audio";
  auto chunk_paths = arg_strings(args, cmd, "chunkPaths");
  const auto& output_path = arg_string(args, cmd, "outputPath");
  const bool cleanup = arg_bool(args, cmd, "cleanup");
  return join_audio(chunk_paths, output_path, cleanup);
}

json export_audio(App&, const json& args) {
  const char* cmd = "export_audio";
  const auto& dest_dir = arg_string(args, cmd, "destDir");
  const auto& output_path = arg_string(args, cmd, "outputPath");
  auto chunk_paths = arg_strings(args, cmd, "chunkPaths");
  const bool save_chunks = arg_bool(args, cmd, "saveChunks");
  const ExportedAudio saved = export_audio_folder(dest_dir, output_path, chunk_paths, save_chunks);
  json result = json::object();
  // Both paths are the ones export_audio_folder reports, not the arguments, so the caller learns
  // here where the files went.
  result["folder"] = saved.folder;
  result["outputPath"] = saved.output_path;
  return result;
}

json copy_file(App&, const json& args) {
  const char* cmd = "copy_file";
  const auto& src = arg_string(args, cmd, "src");
  const auto& dest = arg_string(args, cmd, "dest");
  save_file_copy(src, dest);
  return nullptr;
}

// Both lists are read before the first removal, so an argument the readers refuse leaves the files
// untouched.
json cleanup_chunks(App&, const json& args) {
  const char* cmd = "cleanup_chunks";
  auto chunk_paths = arg_strings(args, cmd, "chunkPaths");
  auto sub_paths = arg_opt_strings(args, cmd, "subPaths");
  for (const auto& p : chunk_paths) {
    remove_file_quietly(p);
    // The loudness record's path is derived from the chunk's, so callers don't list it; left
    // behind, it would outlive its audio.
    remove_file_quietly(path_text(loudness_record_path(p)));
  }
  // Without subPaths the timing files stay where they are; an empty list removes none either.
  if (sub_paths)
    for (const auto& p : *sub_paths) remove_file_quietly(p);
  return nullptr;
}

}  // namespace narrafon
