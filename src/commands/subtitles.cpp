// export_subtitles: a job's word timings to one SRT or WebVTT file.
#include "commands/commands.hpp"
#include "media/subtitles.hpp"

namespace narrafon {

json export_subtitles(App&, const json& args) {
  const char* cmd = "export_subtitles";
  auto sub_paths = arg_strings(args, cmd, "subPaths");
  auto chunk_paths = arg_strings(args, cmd, "chunkPaths");
  const auto& format = arg_string(args, cmd, "format");
  const auto& output_path = arg_string(args, cmd, "outputPath");
  return write_subtitles(sub_paths, chunk_paths, format, output_path);
}

}  // namespace narrafon
