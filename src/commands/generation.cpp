// generate_audio and cancel_generation: a voice-over's chunks spoken into a
// job folder, and the request that stops running jobs.
#include "commands/commands.hpp"
#include "base/trim.hpp"
#include "commands/voice_reach.hpp"
#include "jobs/job_folder.hpp"
#include "jobs/voiceover.hpp"
#include "jobs/workers.hpp"

namespace narrafon {

// Speaks a voice-over's chunks into a job folder and offers the command that cancels generation.
// The arguments are checked first, then the voice is tested against the whole script, and only
// after that is the folder chosen. RunningJob lives across the awaited speak_chunks and supplies
// its cancel handle; an error in the result is reworded for the user before it is returned.
boost::asio::awaitable<json> generate_audio(App& app, json args) {
  const char* cmd = "generate_audio";
  ChunkJob job;
  job.chunks = arg_strings(args, cmd, "chunks");
  job.voice = arg_string(args, cmd, "voice");
  job.rate = arg_string(args, cmd, "rate");
  job.pitch = arg_string(args, cmd, "pitch");
  job.volume = arg_string(args, cmd, "volume");
  auto job_arg = arg_opt_string(args, cmd, "jobDir");
  const std::size_t workers = job_workers(args.value("jobs", json()));

  if (job.chunks.empty()) throw CommandError("There is no text to generate.");
  if (trim_white_space(job.voice).empty()) throw CommandError("No voice selected.");
  std::string script;
  for (const auto& chunk : job.chunks) script += chunk + "\n";
  std::vector<VoiceText> parts{VoiceText{job.voice, script}};
  co_await refuse_unreachable_voices(std::move(parts));
  const auto dir = voiceover_folder(job_arg);
  RunningJob running(app, dir);
  json result = to_json(co_await speak_chunks(app, job, dir, running.cancel(), workers));
  put_error_in_user_terms(result);
  co_return result;
}

// Ignores its arguments: the request goes to everything app.generation holds, not to one chosen
// job.
json cancel_generation(App& app, const json&) {
  app.generation.cancel_all();
  return nullptr;
}

}  // namespace narrafon
