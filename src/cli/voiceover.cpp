// narrafon-cli voiceover: one script to one MP3 with subtitles, through the
// same commands, in the same order, as the Studio page.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "cli/lexicon_options.hpp"
#include "cli/session.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;

namespace {

// Which voices spoke, as the Studio says it: the offline ones stand in for
// the online names, which a listener should know.
std::string spoken_by(const json& result) {
  const json source = result.value("voiceSource", json());
  if (source == "offline") return "; spoken with the built-in offline voices";
  if (source == "online") return "; spoken with the online voices";
  return "";
}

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
      --loudness LEVEL off, podcast (-16 LUFS), audiobook (-19 LUFS) or
                       broadcast (-23 LUFS); default: the Settings page's
                       choice (podcast unless changed)
      --text TEXT      speak TEXT instead of reading a file
  -o, --output FILE    the MP3 to write (default: the script's name with
                       .mp3, or voiceover.mp3 for standard input and --text)
      --force          replace output files that already exist
      --srt[=FILE]     write SRT subtitles (default name: beside the output)
      --vtt[=FILE]     write WebVTT subtitles (default name: beside the output)
                       With neither, both are written; with one, only it.
      --no-subs        write no subtitles
      --keep-chunks    keep the job folder with its chunk files
      --jobs N         speak up to N chunks at once, 1 to 8 (default: the
                       "Simultaneous requests" setting; 3 online, one per
                       core offline)
      --resume JOBDIR  continue a stopped or failed job with its own chunks,
                       voice and settings
      --lexicon FILE   also use the entries of this dictionary file (text
                       "written = said" lines, or PLS for .pls/.xml) for
                       this run; may be given more than once
      --no-lexicon     do not use the stored pronunciation dictionary
      --paragraph-pause SECONDS
                       silence between paragraphs (blank lines), 0 to 60;
                       default: the Settings page's choice (none unless set)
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
  std::optional<std::string> loudness;
  std::optional<std::string> output;
  bool srt = false, vtt = false, no_subs = false;
  std::string srt_file, vtt_file;
  bool force = false, keep_chunks = false, quiet = false;
  std::optional<std::string> resume;
  std::optional<int> jobs;
  LexiconOptions lexicon;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  ArgReader r(args);
  std::string v;
  while (r.more()) {
    if (lexicon_option(r, o.lexicon, true)) continue;
    if (r.option("--voice", "-v", v)) o.voice = v;
    else if (r.option("--rate", "", v)) o.rate = v;
    else if (r.option("--pitch", "", v)) o.pitch = v;
    else if (r.option("--volume", "", v)) o.volume = v;
    else if (r.option("--loudness", "", v)) o.loudness = loudness_option(v);
    else if (r.option("--text", "", v)) o.text = v;
    else if (r.option("--output", "-o", v)) o.output = v;
    else if (r.option("--resume", "", v)) o.resume = v;
    else if (r.option("--jobs", "", v)) o.jobs = jobs_count(v);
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

std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal().string();
}

std::string resume_command(const std::string& job_dir) {
  return shell_quote(program_name()) + " voiceover --resume " + shell_quote(job_dir);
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

  json lexicon_args = json::object();
  add_lexicon_args(o.lexicon, lexicon_args);

  Session session(progress_mode(o.quiet), "chunk");
  try {
    json args = json::object();
    if (o.text) args["script"] = *o.text;
    else if (!o.resume || o.have_file) args["script"] = read_script(o.file);
    if (o.voice) args["voice"] = *o.voice;
    if (rate) args["rate"] = *rate;
    if (pitch) args["pitch"] = *pitch;
    if (volume) args["volume"] = *volume;
    if (o.loudness) args["loudness"] = *o.loudness;
    if (o.jobs) args["jobs"] = *o.jobs;
    args.update(lexicon_args);
    args["force"] = o.force;
    args["keepChunks"] = o.keep_chunks;
    const bool named_input = o.have_file && o.file != "-";
    if (named_input) args["inputs"] = json::array({absolute_text(o.file)});

    // Output names: given now, else recorded (a resume), else beside the script.
    if (!o.resume || o.srt || o.vtt || o.no_subs || o.output) {
      std::string output;
      if (o.output) output = absolute_text(*o.output);
      else if (!o.resume) output = absolute_text(named_input ? beside(o.file, ".mp3") : fs::path("voiceover.mp3"));
      if (!output.empty()) {
        const bool both = !o.srt && !o.vtt && !o.no_subs;
        auto name = [&](bool wanted, const std::string& file, const char* ext) -> json {
          if (!(wanted || both)) return nullptr;
          return absolute_text(file.empty() ? beside(output, ext) : fs::path(file));
        };
        args["outputs"] = json{{"mp3", output}, {"srt", name(o.srt, o.srt_file, ".srt")},
                               {"vtt", name(o.vtt, o.vtt_file, ".vtt")}};
      }
    }
    if (o.resume) {
      args["jobDir"] = *o.resume;
      session.set_resume_hint(resume_command(*o.resume));
    } else {
      args["voice"] = o.voice.value_or(kDefaultVoice);
      const json catalogue = voice_catalogue(session);
      find_voice(catalogue, args["voice"].get<std::string>());
    }
    session.follow_job([&](const std::string& dir) { session.set_resume_hint(resume_command(dir)); });

    const json result = job_result(session.call("run_voiceover", args));
    session.progress().finish();
    const std::string job_dir = result["jobDir"].get<std::string>();
    const std::string hint = resume_command(job_dir);
    const std::size_t completed = result["completed"].get<std::size_t>();
    const std::size_t total = result["total"].get<std::size_t>();
    if (result["cancelled"].get<bool>())
      throw Failure(kExitInterrupted,
                    "Cancelled after " + std::to_string(completed) + " of " + std::to_string(total) +
                        " chunks; the finished chunks are kept in " + job_dir +
                        ". Resume with:\n  " + hint);
    if (result["failed"].get<bool>()) {
      if (completed < total)
        session.progress().note(std::to_string(completed) + " of " + std::to_string(total) +
                                " chunks are done and kept. Resume with:\n  " + hint);
      else
        session.progress().note("The chunks are kept. Resume with:\n  " + hint);
      const json& error = result["error"];
      throw Failure(kExitFailed, error.is_string() ? error.get<std::string>() : "Generation failed.");
    }

    if (!o.quiet) {
      std::string line = "Wrote " + result["outputPath"].get<std::string>() + " (" +
                         format_duration(result["durationMs"].get<double>()) + ", " +
                         format_size(result["bytes"].get<std::uintmax_t>()) + ")";
      std::vector<std::string> subtitles;
      for (const char* key : {"srtPath", "vttPath"})
        if (result[key].is_string()) subtitles.push_back(result[key].get<std::string>());
      if (!subtitles.empty()) {
        line += "; subtitles";
        for (std::size_t i = 0; i < subtitles.size(); ++i) line += (i ? ", " : " ") + subtitles[i];
      } else if (result["subtitlesNote"].is_string()) {
        line += "; " + result["subtitlesNote"].get<std::string>();
      }
      if (result["keptChunks"].get<bool>()) line += "; chunks kept in " + job_dir;
      line += spoken_by(result);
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
