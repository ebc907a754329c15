// narrafon-cli podcast: a "Name: line" conversation to one MP3, read with
// the Podcast page's import rules and spoken by the same core command.
#include <unistd.h>

#include <iostream>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/files.hpp"
#include "cli/lexicon_options.hpp"
#include "cli/session.hpp"
#include "base/trim.hpp"
#include "script/podcast_script.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxGapMs = 60000;

const char* kHelp =
    R"(Usage: narrafon-cli podcast [OPTIONS] SCRIPT|-
       narrafon-cli podcast --resume JOBDIR [OPTIONS]

Speak a conversation into one MP3 file, as the Podcast page does. SCRIPT has
one line per turn in the form "Name: what they say" (the page's Import
rules: other lines are skipped); "-" reads standard input.

Options:
      --cast "Alice=en-US-AvaNeural,Bob=en-GB-RyanNeural"
                       the voice of each speaker (required for every speaker)
      --gap MS         silence between lines in milliseconds, 0 to 60000
                       (default 300)
      --loudness LEVEL off, podcast (-16 LUFS), audiobook (-19 LUFS) or
                       broadcast (-23 LUFS); default: the Settings page's
                       choice (podcast unless changed)
  -o, --output FILE    the MP3 to write (default: the script's name with
                       .mp3, or podcast.mp3 for standard input)
      --force          replace an output file that already exists
      --keep-chunks    keep the job folder with its line files
      --jobs N         speak up to N lines at once, 1 to 8 (default: the
                       "Simultaneous requests" setting; 3 online, one per
                       core offline)
      --resume JOBDIR  continue a stopped or failed podcast
      --lexicon FILE   also use the entries of this dictionary file (text
                       "written = said" lines, or PLS for .pls/.xml) for
                       this run; may be given more than once
      --no-lexicon     do not use the stored pronunciation dictionary
      --title TEXT     the ID3 tag's title (default: the script's name)
      --author TEXT    the tag's artist
      --cover FILE     a PNG, JPEG, GIF or WebP image for the tag
      --no-tags        write the MP3 without an ID3 tag
  -q, --quiet          no progress and no summary
  -h, --help           show this help

Progress, Ctrl-C and exit status work as for "narrafon-cli voiceover":
0 done, 1 failed, 2 bad command line or input, 130 interrupted.
)";

struct Options {
  std::string file;
  bool have_file = false;
  std::vector<std::string> casts;
  std::optional<std::string> gap;
  std::optional<std::string> loudness;
  std::optional<std::string> output;
  bool force = false, keep_chunks = false, quiet = false;
  std::optional<std::string> resume;
  std::optional<int> jobs;
  LexiconOptions lexicon;
  std::optional<std::string> title, author, cover;
  bool no_tags = false;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  ArgReader r(args);
  std::string v;
  while (r.more()) {
    if (lexicon_option(r, o.lexicon, false)) continue;
    if (r.option("--cast", "", v)) o.casts.push_back(v);
    else if (r.option("--gap", "", v)) o.gap = v;
    else if (r.option("--loudness", "", v)) o.loudness = loudness_option(v);
    else if (r.option("--output", "-o", v)) o.output = v;
    else if (r.option("--resume", "", v)) o.resume = v;
    else if (r.option("--jobs", "", v)) o.jobs = jobs_count(v);
    else if (r.flag("--force")) o.force = true;
    else if (r.flag("--keep-chunks")) o.keep_chunks = true;
    else if (r.flag("--quiet", "-q")) o.quiet = true;
    else if (r.option("--title", "", v)) o.title = v;
    else if (r.option("--author", "", v)) o.author = v;
    else if (r.option("--cover", "", v)) o.cover = v;
    else if (r.flag("--no-tags")) o.no_tags = true;
    else {
      std::string word = r.positional();
      if (o.have_file) usage_error("Give one script file, not two (" + o.file + ", " + word + ").");
      o.file = word;
      o.have_file = true;
    }
  }
  if (!o.have_file && !o.resume)
    usage_error("No script given: name a SCRIPT file or \"-\" for standard input (see " +
                program_name() + " podcast --help).");
  return o;
}

std::string resume_command(const std::string& job_dir) {
  return shell_quote(program_name()) + " podcast --resume " + shell_quote(job_dir);
}

std::string trim_text(std::string_view text) { return std::string(trim_white_space(text)); }

unsigned parse_gap(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoul(text) > kMaxGapMs)
    usage_error("--gap takes whole milliseconds from 0 to 60000 (not \"" + text + "\").");
  return static_cast<unsigned>(std::stoul(text));
}

// "Alice=en-US-AvaNeural,Bob=en-GB-RyanNeural", in the order given.
std::vector<std::pair<std::string, std::string>> parse_cast(const std::vector<std::string>& specs) {
  std::vector<std::pair<std::string, std::string>> cast;
  for (const auto& spec : specs) {
    std::size_t start = 0;
    while (start <= spec.size()) {
      std::size_t comma = spec.find(',', start);
      std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      start = comma == std::string::npos ? spec.size() + 1 : comma + 1;
      if (trim_text(item).empty()) continue;
      const std::size_t eq = item.rfind('=');
      const std::string name = eq == std::string::npos ? "" : trim_text(std::string_view(item).substr(0, eq));
      const std::string voice = eq == std::string::npos ? "" : trim_text(std::string_view(item).substr(eq + 1));
      if (name.empty() || voice.empty())
        usage_error("--cast takes Name=VOICE pairs separated by commas, like \"Alice=en-US-AvaNeural,"
                    "Bob=en-GB-RyanNeural\" (not \"" + item + "\").");
      for (const auto& [known, _] : cast)
        if (known == name) usage_error("Speaker " + name + " is given twice in --cast.");
      cast.emplace_back(name, voice);
    }
  }
  return cast;
}

std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal().string();
}

// The request the page would send for this script and cast.
json build_request(const std::string& label, const std::string& title, const std::string& script,
                   const std::vector<std::pair<std::string, std::string>>& cast, unsigned gap,
                   const json* catalogue) {
  if (trim_text(script).empty()) usage_error(label + ": " + kEmptyScriptMessage);
  const PodcastScript parsed = parse_podcast_lines(script);
  if (parsed.lines.empty()) usage_error(label + ": " + kNoSpeakersMessage);

  json characters = json::array();
  std::vector<std::string> missing;
  std::string found;
  for (const auto& speaker : parsed.speakers) {
    found += (found.empty() ? "" : ", ") + speaker.name;
    std::string voice;
    for (const auto& [name, v] : cast)
      if (name == speaker.name) voice = v;
    if (voice.empty()) missing.push_back(speaker.name);
    characters.push_back(json{{"name", speaker.name}, {"voiceId", voice}});
  }
  if (!missing.empty()) {
    std::string example;
    for (const auto& speaker : parsed.speakers)
      example += (example.empty() ? "" : ",") + speaker.name + "=VOICE";
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    usage_error("No voice for " + names + ". The script's speakers are: " + found +
                ". Give each a voice with --cast \"" + example + "\".");
  }
  if (catalogue)
    for (const auto& c : characters) find_voice(*catalogue, c["voiceId"].get<std::string>());

  json dialogues = json::array();
  for (const auto& line : parsed.lines) {
    std::size_t index = 0;
    while (parsed.speakers[index].name != line.speaker) ++index;
    dialogues.push_back(json{{"characterIndex", index}, {"text", line.text}, {"speed", 1}});
  }
  return json{{"name", title}, {"characters", characters}, {"dialogues", dialogues}, {"gapMs", gap}};
}

int run(const std::vector<std::string>& args) {
  const Options o = parse(args);
  const unsigned gap = o.gap ? parse_gap(*o.gap) : 300;
  const auto cast = parse_cast(o.casts);
  if (o.have_file && o.file == "-" && ::isatty(STDIN_FILENO))
    usage_error("Standard input is a terminal: pipe the script in or name a file.");

  json lexicon_args = json::object();
  add_lexicon_args(o.lexicon, lexicon_args);

  Session session(progress_mode(o.quiet), "line");
  try {
    const bool named_input = o.have_file && o.file != "-";
    const std::string label = named_input ? o.file : "Standard input";
    const std::string title = named_input ? fs::path(o.file).stem().string() : "";
    std::optional<std::string> script;
    if (o.have_file) script = read_script(o.file);

    json args = json::object();
    const bool resuming = o.resume.has_value();
    json request;
    if (script) {
      const unsigned sent_gap = o.gap || !resuming ? gap : 300;
      const json catalogue = resuming ? json() : voice_catalogue(session);
      request = build_request(label, title, *script, cast, sent_gap, resuming ? nullptr : &catalogue);
      if (resuming && !o.gap) request.erase("gapMs");
    } else {
      if (!cast.empty() || o.gap)
        usage_error("With --resume, --cast and --gap are taken from the job; give the SCRIPT too to check them.");
      request = json{{"characters", json::array()}, {"dialogues", json::array()}};
    }
    if (resuming) {
      request["jobDir"] = *o.resume;
      session.set_resume_hint(resume_command(*o.resume));
    } else {
      args["name"] = title;
    }
    args["request"] = request;
    if (o.output) args["output"] = absolute_text(*o.output);
    else if (!resuming) args["output"] = absolute_text(named_input ? beside(o.file, ".mp3") : fs::path("podcast.mp3"));
    if (o.jobs) args["jobs"] = *o.jobs;
    args.update(lexicon_args);
    args["force"] = o.force;
    args["keepChunks"] = o.keep_chunks;
    if (o.loudness) args["loudness"] = *o.loudness;
    json tags = json::object();
    if (o.title) tags["title"] = *o.title;
    if (o.author) tags["author"] = *o.author;
    if (o.cover) tags["coverPath"] = absolute_text(*o.cover);
    if (!tags.empty()) args["tags"] = std::move(tags);
    if (o.no_tags) args["writeTags"] = false;
    if (named_input) args["inputs"] = json::array({absolute_text(o.file)});
    session.follow_job([&](const std::string& dir) { session.set_resume_hint(resume_command(dir)); });

    const json result = job_result(session.call("run_podcast", args));
    session.progress().finish();
    const std::string job_dir = result["jobDir"].get<std::string>();
    const std::string hint = resume_command(job_dir);
    const std::size_t total = result["total"].get<std::size_t>();
    if (result["cancelled"].get<bool>())
      throw Failure(kExitInterrupted, "Cancelled after " + std::to_string(result["completed"].get<std::size_t>()) +
                                          " of " + std::to_string(total) + " lines; the finished lines are kept in " +
                                          job_dir + ". Resume with:\n  " + hint);
    if (result["failed"].get<bool>()) {
      session.progress().note("The finished lines are kept. Resume with:\n  " + hint);
      const json& error = result["error"];
      throw Failure(kExitFailed, error.is_string() ? error.get<std::string>() : "Podcast generation failed.");
    }
    if (!o.quiet) {
      std::string line = "Wrote " + result["outputPath"].get<std::string>() + " (" +
                         format_duration(result["durationMs"].get<double>()) + ", " +
                         format_size(result["bytes"].get<std::uintmax_t>()) + ", " + std::to_string(total) +
                         " lines)";
      if (o.keep_chunks) line += "; line files kept in " + job_dir;
      session.progress().note(line);
    }
    return kExitDone;
  } catch (...) {
    session.progress().finish();
    throw;
  }
}

}  // namespace

int cli_podcast(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
