// narrafon-cli voiceover: one script to one MP3 with subtitles, through the
// same commands, in the same order, as the Studio page.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "cli/job_record.hpp"
#include "cli/session.hpp"
#include "commands/subtitles.hpp"
#include "commands/file_bytes.hpp"
#include "commands/workdir.hpp"
#include "platform/paths.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultVoice = "en-US-AriaNeural";

const char* kHelp =
    R"(Usage: narrafon-cli voiceover [OPTIONS] [FILE|-]
       narrafon-cli voiceover --resume JOBDIR [OPTIONS]

Speak a script into one MP3 file with SRT and WebVTT subtitles, exactly as
the Studio page does. The script is read from FILE, from standard input
("-", or nothing when input is piped), or given with --text.

Options:
  -v, --voice NAME     voice short name (default en-US-AriaNeural);
                       see "narrafon-cli voices"
      --rate +0%       speed, -50% to +100%
      --pitch +0Hz     pitch, -50Hz to +50Hz
      --volume +0%     volume, -50% to +50%
      --text TEXT      speak TEXT instead of reading a file
  -o, --output FILE    the MP3 to write (default: the script's name with
                       .mp3, or voiceover.mp3 for standard input and --text)
      --force          replace output files that already exist
      --srt[=FILE]     write SRT subtitles (default name: beside the output)
      --vtt[=FILE]     write WebVTT subtitles (default name: beside the output)
                       With neither, both are written; with one, only it.
      --no-subs        write no subtitles
      --keep-chunks    keep the job folder with its chunk files
      --resume JOBDIR  continue a stopped or failed job with its own chunks,
                       voice and settings
  -q, --quiet          no progress and no summary
  -h, --help           show this help

Progress goes to standard error: a bar on a terminal, "chunk 3/40" lines
otherwise. Ctrl-C (or SIGTERM) lets the current chunk finish, keeps the
chunks and prints the command that resumes the job.

Exit status: 0 done, 1 failed, 2 bad command line or input, 130 interrupted.
)";

struct Options {
  std::string file;  // "" or "-": standard input
  bool have_file = false;
  std::optional<std::string> text;
  std::optional<std::string> voice, rate, pitch, volume;
  std::optional<std::string> output;
  bool srt = false, vtt = false, no_subs = false;
  std::string srt_file, vtt_file;
  bool force = false, keep_chunks = false, quiet = false;
  std::optional<std::string> resume;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  ArgReader r(args);
  std::string v;
  while (r.more()) {
    if (r.option("--voice", "-v", v)) o.voice = v;
    else if (r.option("--rate", "", v)) o.rate = v;
    else if (r.option("--pitch", "", v)) o.pitch = v;
    else if (r.option("--volume", "", v)) o.volume = v;
    else if (r.option("--text", "", v)) o.text = v;
    else if (r.option("--output", "-o", v)) o.output = v;
    else if (r.option("--resume", "", v)) o.resume = v;
    else if (r.optional_value("--srt", o.srt_file, ".srt")) o.srt = true;
    else if (r.optional_value("--vtt", o.vtt_file, ".vtt")) o.vtt = true;
    else if (r.flag("--no-subs")) o.no_subs = true;
    else if (r.flag("--force")) o.force = true;
    else if (r.flag("--keep-chunks")) o.keep_chunks = true;
    else if (r.flag("--quiet", "-q")) o.quiet = true;
    else {
      std::string word = r.positional();
      if (o.have_file) usage_error("Give one script file, not two (" + o.file + ", " + word + ").");
      o.file = word;
      o.have_file = true;
    }
  }
  if (o.have_file && o.text) usage_error("Give either a script file or --text, not both.");
  if (o.no_subs && (o.srt || o.vtt)) usage_error("--no-subs cannot go with --srt or --vtt.");
  return o;
}

// The record a resumed job is held to.
struct Job {
  std::vector<std::string> chunks;
  std::string voice, rate, pitch, volume;
  std::string output;
  std::optional<std::string> srt, vtt;
  bool force = false, keep_chunks = false;
};

json job_json(const Job& j) {
  json out = json::object();
  out["kind"] = "voiceover";
  out["chunks"] = j.chunks;
  out["voice"] = j.voice;
  out["rate"] = j.rate;
  out["pitch"] = j.pitch;
  out["volume"] = j.volume;
  out["output"] = j.output;
  out["srt"] = j.srt ? json(*j.srt) : json(nullptr);
  out["vtt"] = j.vtt ? json(*j.vtt) : json(nullptr);
  out["force"] = j.force;
  out["keepChunks"] = j.keep_chunks;
  return out;
}

Job job_from(const json& r) {
  Job j;
  j.chunks = r.at("chunks").get<std::vector<std::string>>();
  j.voice = r.at("voice").get<std::string>();
  j.rate = r.at("rate").get<std::string>();
  j.pitch = r.at("pitch").get<std::string>();
  j.volume = r.at("volume").get<std::string>();
  j.output = r.at("output").get<std::string>();
  if (r.at("srt").is_string()) j.srt = r["srt"].get<std::string>();
  if (r.at("vtt").is_string()) j.vtt = r["vtt"].get<std::string>();
  j.force = r.at("force").get<bool>();
  j.keep_chunks = r.at("keepChunks").get<bool>();
  return j;
}

std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal().string();
}

std::string resume_command(const fs::path& job_dir) {
  return shell_quote(program_name()) + " voiceover --resume " + shell_quote(job_dir.string());
}

std::vector<std::string> chunk(Session& session, const std::string& script) {
  return session.call_ok("chunk_text", json{{"script", script}}).get<std::vector<std::string>>();
}

void refuse_change(const std::optional<std::string>& given, const std::string& recorded,
                   const char* what) {
  if (given && *given != recorded)
    usage_error(std::string("This job was started with ") + what + " " + recorded + ", not " +
                *given + "; start a new job without --resume to change it.");
}

int run(const std::vector<std::string>& args) {
  const Options o = parse(args);
  const bool from_stdin = !o.text && (!o.have_file || o.file == "-");
  if (from_stdin && !o.resume && ::isatty(STDIN_FILENO) && !o.have_file)
    usage_error("No script given: name a FILE, pipe the script in, or use --text (see " +
                program_name() + " voiceover --help).");

  // Settings are checked before anything is read or started.
  std::optional<std::string> rate, pitch, volume;
  if (o.rate) rate = setting_text(*o.rate, "--rate", "%", -50, 100);
  if (o.pitch) pitch = setting_text(*o.pitch, "--pitch", "Hz", -50, 50);
  if (o.volume) volume = setting_text(*o.volume, "--volume", "%", -50, 50);

  Session session(progress_mode(o.quiet), "chunk");
  try {
    Job job;
    fs::path job_dir;
    bool resuming = false;
    std::optional<std::string> script;
    if (o.text) script = *o.text;
    else if (!o.resume || o.have_file) script = read_script(o.file);

    if (o.resume) {
      job_dir = *o.resume;
      job = job_from(read_job_record(job_dir, "voiceover"));
      resuming = true;
      if (script && chunk(session, *script) != job.chunks)
        usage_error("The script differs from the one job " + job_dir.string() +
                    " was started with; run without --resume to start a new job.");
      refuse_change(o.voice, job.voice, "the voice");
      refuse_change(rate, job.rate, "--rate");
      refuse_change(pitch, job.pitch, "--pitch");
      refuse_change(volume, job.volume, "--volume");
      job.force = job.force || o.force;
      job.keep_chunks = job.keep_chunks || o.keep_chunks;
    } else {
      job.voice = o.voice.value_or(kDefaultVoice);
      job.rate = rate.value_or("+0%");
      job.pitch = pitch.value_or("+0Hz");
      job.volume = volume.value_or("+0%");
      job.force = o.force;
      job.keep_chunks = o.keep_chunks;
    }

    // Output names: given now, else recorded, else beside the script.
    const bool named_input = o.have_file && o.file != "-";
    if (o.output) job.output = absolute_text(*o.output);
    else if (!resuming) job.output = absolute_text(named_input ? beside(o.file, ".mp3") : fs::path("voiceover.mp3"));
    if (!resuming || o.srt || o.vtt || o.no_subs || o.output) {
      const bool both = !o.srt && !o.vtt && !o.no_subs;
      auto name = [&](bool wanted, const std::string& file, const char* ext) -> std::optional<std::string> {
        if (!(wanted || both)) return std::nullopt;
        return absolute_text(file.empty() ? beside(job.output, ext) : fs::path(file));
      };
      job.srt = name(o.srt, o.srt_file, ".srt");
      job.vtt = name(o.vtt, o.vtt_file, ".vtt");
    }

    std::vector<fs::path> inputs;
    if (named_input) inputs.push_back(o.file);
    OutputSet outputs;
    const fs::path tmp_mp3 = outputs.add(job.output, job.force, inputs);
    const fs::path tmp_srt = job.srt ? outputs.add(*job.srt, job.force, inputs) : fs::path();
    const fs::path tmp_vtt = job.vtt ? outputs.add(*job.vtt, job.force, inputs) : fs::path();

    if (!resuming) {
      const json catalogue = voice_catalogue(session);
      find_voice(catalogue, job.voice);
      job.chunks = chunk(session, *script);
      if (job.chunks.empty()) throw Failure(kExitFailed, "There is no text to generate.");
      Root root = cache_root();
      if (!root.path) throw Failure(kExitFailed, "failed to resolve cache dir: " + root.error);
      std::error_code ec;
      job_dir = create_timestamped_dir(*root.path / "jobs", ec);
      if (ec) throw Failure(kExitFailed, "failed to create job dir: " + os_error(ec));
      write_job_record(job_dir, job_json(job));
    }
    const std::string hint = resume_command(job_dir);
    session.set_resume_hint(hint);
    if (session.interrupted()) throw Failure(kExitInterrupted, "Stopped before the first chunk. Resume with:\n  " + hint);

    const json result = session.call_ok("generate_audio", json{{"chunks", job.chunks},
                                                               {"voice", job.voice},
                                                               {"rate", job.rate},
                                                               {"pitch", job.pitch},
                                                               {"volume", job.volume},
                                                               {"jobDir", path_text(job_dir)}});
    session.progress().finish();
    const std::size_t completed = result["completed"].get<std::size_t>();
    const std::size_t total = result["total"].get<std::size_t>();
    if (result["cancelled"].get<bool>())
      throw Failure(kExitInterrupted,
                    "Cancelled after " + std::to_string(completed) + " of " + std::to_string(total) +
                        " chunks; the finished chunks are kept in " + job_dir.string() +
                        ". Resume with:\n  " + hint);
    if (result["failed"].get<bool>()) {
      session.progress().note(std::to_string(completed) + " of " + std::to_string(total) +
                              " chunks are done and kept. Resume with:\n  " + hint);
      const json& error = result["error"];
      throw Failure(kExitFailed, error.is_string() ? error.get<std::string>() : "Generation failed.");
    }

    try {
      session.call_ok("concat_audio", json{{"chunkPaths", result["chunkPaths"]},
                                           {"outputPath", path_text(tmp_mp3)},
                                           {"cleanup", false}});
    } catch (const Failure&) {
      session.progress().note("The chunks are kept. Resume with:\n  " + hint);
      throw;
    }

    std::vector<std::string> subtitles;
    std::string subtitle_note;
    const bool timings = !result["subPaths"].empty();
    for (auto [wanted, tmp, format] : {std::tuple{job.srt, tmp_srt, "srt"}, std::tuple{job.vtt, tmp_vtt, "vtt"}}) {
      if (!wanted) continue;
      Reply r;
      if (timings)
        r = session.call("export_subtitles", json{{"subPaths", result["subPaths"]},
                                                  {"chunkPaths", result["chunkPaths"]},
                                                  {"format", format},
                                                  {"outputPath", path_text(tmp)}});
      if (timings && r.ok) {
        subtitles.push_back(*wanted);
      } else {
        outputs.drop(*wanted);
        subtitle_note = timings ? "subtitles not written: " + r.error
                                : "no subtitles: the engine gave no word timings";
      }
    }

    std::error_code ec;
    const std::string audio = read_file_bytes(tmp_mp3, ec);
    const double duration = mp3_duration_ms(audio);
    outputs.commit();

    if (!job.keep_chunks) {
      session.call("cleanup_chunks", json{{"chunkPaths", result["chunkPaths"]}, {"subPaths", result["subPaths"]}});
      remove_job_record(job_dir);
    }

    if (!o.quiet) {
      std::string line = "Wrote " + job.output + " (" + format_duration(duration) + ", " +
                         format_size(audio.size()) + ")";
      if (!subtitles.empty()) {
        line += "; subtitles";
        for (std::size_t i = 0; i < subtitles.size(); ++i) line += (i ? ", " : " ") + subtitles[i];
      } else if (!subtitle_note.empty()) {
        line += "; " + subtitle_note;
      }
      if (job.keep_chunks) line += "; chunks kept in " + job_dir.string();
      session.progress().note(line);
    }
    return kExitDone;
  } catch (...) {
    session.progress().finish();
    throw;
  }
}

}  // namespace

int cli_voiceover(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
