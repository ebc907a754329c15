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

// Used for new jobs only. On --resume the voice is sent only when --voice is given, so this
// default is never passed off as the user's choice.
constexpr const char* kDefaultVoice = "en-US-AriaNeural";

// The defaults and limits quoted in this text are plain words, not built from the code: change
// kDefaultVoice, the ranges passed to setting_text() in run(), or the list in is_book_name(), and
// the text must be changed by hand as well.
const char* kHelp =
    R"(Usage: narrafon-cli voiceover [OPTIONS] [FILE|-]
       narrafon-cli voiceover --resume JOBDIR [OPTIONS]

Speak a script into one MP3 file with SRT and WebVTT subtitles, exactly as
the Studio page does. The script is read from FILE, from standard input
("-", or nothing when input is piped), or given with --text.

A book (FILE ending in .epub, .docx, .pdf, .html or .htm) is spoken chapter
by chapter as "narrafon-cli chapters FILE" lists them: the MP3 gets one
chapter mark per chapter, and its tag the book's title, author, language
and cover.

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
      --chapters LIST  speak only these chapters of a book, numbered as
                       "narrafon-cli chapters" lists them: "3-7", "1,3,5-6"
      --split-chapters also write one MP3 per chapter beside the output,
                       "NAME - 01 - Title.mp3", ..., each tagged with its
                       track number, and the playlist NAME.m3u
      --chapter-marks  a text script's lines starting with "# " begin
                       chapters (default: the Settings page's choice, off);
                       a Markdown file is then read as "narrafon-cli
                       chapters" lists it
      --title TEXT     the tag's title (default: the book's title, else the
                       script's first words)
      --author TEXT    the tag's artist (default: the book's author)
      --cover FILE     a PNG, JPEG, GIF or WebP image for the tag (default:
                       the book's cover)
      --no-tags        write the MP3 without an ID3 tag
  -q, --quiet          no progress and no summary
  -h, --help           show this help

Progress goes to standard error: a bar on a terminal, "chunk 3/40" lines
otherwise. Ctrl-C (or SIGTERM) lets the current chunk finish, keeps the
chunks and prints the command that resumes the job.

Exit status: 0 done, 1 failed, 2 bad command line or input, 130 interrupted.
)";

// The command line as parse() read it. An empty optional means the option was not given, which
// run() keeps apart from any given value: it then leaves the key out of the request.
struct Options {
  std::string file;  // "" or "-": standard input
  bool have_file = false;
  std::optional<std::string> text;
  std::optional<std::string> voice, rate, pitch, volume;
  std::optional<std::string> loudness;
  std::optional<std::string> output;
  // All three false means both subtitle files are wanted; setting just srt or just vtt drops the
  // other.
  bool srt = false, vtt = false, no_subs = false;
  // Empty stands for the default name beside the MP3, worked out in run() once the output path is
  // known.
  std::string srt_file, vtt_file;
  bool force = false, keep_chunks = false, quiet = false;
  std::optional<std::string> resume;
  std::optional<int> jobs;
  LexiconOptions lexicon;
  std::optional<std::string> chapters, title, author, cover;
  bool split_chapters = false, no_tags = false, chapter_marks = false;
};

// Keeps the dot and lowers ASCII letters only, so the result does not depend on the locale:
// "Talk.EPUB" gives ".epub", and a name without an extension, such as "-", gives "".
std::string lower_extension(const std::string& file) {
  std::string ext = fs::path(file).extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Goes by the name alone and never opens the file, so it can be asked while the command line is
// still being checked.
bool is_book_name(const std::string& file) {
  const std::string ext = lower_extension(file);
  return ext == ".epub" || ext == ".docx" || ext == ".pdf" || ext == ".html" || ext == ".htm";
}

// Spoken through the document import, chapter by chapter: a book, or a
// Markdown file whose headings are to start chapters (reading it as a
// script would drop the "# " marks before they could).
bool speaks_as_book(const std::string& file, bool chapter_marks) {
  // parse() asks this to judge --chapters and run() asks it to choose the import, so both must
  // pass the same chapter_marks: "notes.md" counts as a book with the flag and as a plain script
  // without it.
  const std::string ext = lower_extension(file);
  return is_book_name(file) || (chapter_marks && (ext == ".md" || ext == ".markdown"));
}

// The 1-based chapter numbers of a list like "3-7" or "1,3,5-6", each once,
// in the book's order. Anything else, or a number past `count`, is a usage
// error.
std::vector<std::size_t> chapter_selection(const std::string& list, std::size_t count) {
  // Leaves by exception through usage_error(), so code after a call to it can rely on the check
  // having passed. Only the first 60 bytes of the list are quoted, to keep the message short.
  auto bad = [&](const std::string& why) {
    usage_error("--chapters \"" + list.substr(0, 60) + "\": " + why);
  };
  // Digits only, because std::stoul would also take signs and leading blanks. The limit of nine
  // digits keeps the value at 999999999 or less, which fits even a 32-bit unsigned long, so stoul
  // cannot overflow.
  auto number = [&](const std::string& word) -> std::size_t {
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
      bad("expected chapter numbers like 3-7 or 1,3,5-6.");
    const std::size_t n = std::stoul(word);
    if (n == 0) bad("chapters are numbered from 1.");
    // Must come before the number is used: it keeps every index into `chosen` in range and bounds
    // the loop over a range.
    if (n > count)
      bad("the book has " + std::to_string(count) + (count == 1 ? " chapter." : " chapters."));
    return n;
  };
  // One slot per chapter number, with slot 0 unused. Marking slots instead of collecting numbers
  // removes duplicates and restores the book's order: "5,1-2,2" ends as 1, 2, 5.
  std::vector<bool> chosen(count + 1, false);
  std::size_t at = 0;
  // The <= gives an empty list, or one ending in a comma, one more empty part for number() to
  // refuse. For "1," the first pass sets at to 2, which equals the size, so the empty rest is
  // read; for "1" it also becomes 2, past the size, and the loop ends.
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    std::string part = list.substr(at, comma - at);
    // For a part made of blanks alone, find_first_not_of gives npos and everything is erased; the
    // next line then adds 1 to npos, which wraps to 0, and erases nothing more. Blanks inside a
    // range stay, so "3 - 7" is refused.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    const std::size_t dash = part.find('-');
    // Without a dash, substr(0, npos) is the whole part. "3-7" splits into 3 and 7, "3-" leaves an
    // empty second half, and "1-2-3" leaves "2-3"; number() refuses the last two.
    const std::size_t first = number(part.substr(0, dash));
    const std::size_t last = dash == std::string::npos ? first : number(part.substr(dash + 1));
    if (last < first) bad("a range runs backwards.");
    for (std::size_t n = first; n <= last; ++n) chosen[n] = true;
    at = comma + 1;
  }
  std::vector<std::size_t> out;
  for (std::size_t n = 1; n <= count; ++n)
    if (chosen[n]) out.push_back(n);
  return out;
}

// Takes in the whole line first and checks combinations afterwards, so the order of options does
// not matter. A repeated single-value option keeps its last value.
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
    else if (r.option("--chapters", "", v)) o.chapters = v;
    else if (r.option("--title", "", v)) o.title = v;
    else if (r.option("--author", "", v)) o.author = v;
    else if (r.option("--cover", "", v)) o.cover = v;
    else if (r.flag("--split-chapters")) o.split_chapters = true;
    else if (r.flag("--no-tags")) o.no_tags = true;
    else if (r.flag("--chapter-marks")) o.chapter_marks = true;
    else {
      // Reached only when no option above matched, so this branch has to stay last.
      std::string word = r.positional();
      if (o.have_file) usage_error("Give one script file, not two (" + o.file + ", " + word + ").");
      o.file = word;
      o.have_file = true;
    }
  }
  // "-" counts as a file here, so it cannot be joined with --text either.
  if (o.have_file && o.text) usage_error("Give either a script file or --text, not both.");
  if (o.no_subs && (o.srt || o.vtt)) usage_error("--no-subs cannot go with --srt or --vtt.");
  // Depends on chapter_marks, which may follow the file name on the line, so it can be worked out
  // only after the loop.
  const bool book = o.have_file && speaks_as_book(o.file, o.chapter_marks);
  if (o.chapters && !book)
    usage_error("--chapters picks chapters of a book (.epub, .docx, .pdf, .html); " +
                (o.have_file ? o.file : std::string("this script")) + " is not one.");
  // Asks is_book_name() and not `book`, since a Markdown file with --chapter-marks is also a
  // `book` and must pass.
  if (o.chapter_marks && o.have_file && is_book_name(o.file))
    usage_error("--chapter-marks is for text scripts; a book has its own chapters.");
  if (o.no_tags && (o.title || o.author || o.cover))
    usage_error("--no-tags cannot go with --title, --author or --cover.");
  return o;
}

// Folds "." and ".." in the text without following links, so the file need not exist yet:
// "out/../a.mp3" called from /work gives "/work/a.mp3". If the current folder cannot be found, the
// path stays relative.
std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal().string();
}

// Both parts are quoted so the printed line can be pasted into a shell even when a path has
// spaces.
std::string resume_command(const std::string& job_dir) {
  return shell_quote(program_name()) + " voiceover --resume " + shell_quote(job_dir);
}

// Gathers everything into one JSON request, sends it as a single run_voiceover call and reads the
// outcome from the result. Every other ending leaves as an exception, a Failure carrying its own
// exit code, so the only return is kExitDone.
int run(const std::vector<std::string>& args) {
  const Options o = parse(args);
  // Also true for a resume without a file, which needs no script; the check below therefore leaves
  // resumes out. An explicit "-" passes it too, so a script can be typed at the terminal.
  const bool from_stdin = !o.text && (!o.have_file || o.file == "-");
  if (from_stdin && !o.resume && ::isatty(STDIN_FILENO) && !o.have_file)
    usage_error("No script given: name a FILE, pipe the script in, or use --text (see " +
                program_name() + " voiceover --help).");

  // Settings are checked before anything is read or started.
  std::optional<std::string> rate, pitch, volume;
  if (o.rate) rate = setting_text(*o.rate, "--rate", "%", -50, 100);
  if (o.pitch) pitch = setting_text(*o.pitch, "--pitch", "Hz", -50, 50);
  if (o.volume) volume = setting_text(*o.volume, "--volume", "%", -50, 50);

  // Built before the Session exists, so an error here is raised before any core thread starts.
  json lexicon_args = json::object();
  add_lexicon_args(o.lexicon, lexicon_args);

  // Declared outside the try block because the handler at the end still needs it to clear the bar.
  Session session(progress_mode(o.quiet), "chunk");
  try {
    json args = json::object();
    // Filled from the book first and from the options afterwards, so --title, --author and --cover
    // win over the book's own values.
    json tags = json::object();
    if (o.have_file && speaks_as_book(o.file, o.chapter_marks)) {
      // The same import the chapters command lists; a book that cannot be
      // read is bad input.
      const Reply reply = session.call("import_document", json{{"path", o.file}});
      if (!reply.ok) throw Failure(kExitUsage, reply.error);
      // A view into `reply`, valid only inside this block. Because it is const, looking up a
      // missing key is not allowed: the answer has to hold every key read below, with null for an
      // absent value.
      const json& doc = reply.value;
      const json& all = doc["chapters"];
      if (all.empty()) usage_error(o.file + " has no chapter with text to speak.");
      json chapters = json::array();
      if (o.chapters) {
        // The selection counts from 1 and the JSON array from 0: "2,4" takes all[1] and all[3].
        for (std::size_t n : chapter_selection(*o.chapters, all.size()))
          chapters.push_back(json{{"title", all[n - 1]["title"]}, {"text", all[n - 1]["text"]}});
      } else {
        for (const auto& c : all) chapters.push_back(json{{"title", c["title"]}, {"text", c["text"]}});
      }
      args["chapters"] = std::move(chapters);
      // Null and empty values are skipped, so only real text reaches the tags.
      for (const char* key : {"title", "author", "language"})
        if (doc[key].is_string() && !doc[key].get<std::string>().empty()) tags[key] = doc[key];
      if (doc["coverPath"].is_string()) tags["coverPath"] = doc["coverPath"];
    } else if (o.text) {
      args["script"] = *o.text;
    } else if (!o.resume || o.have_file) {
      // o.file is empty when the script is piped in without "-". A resume with neither a file nor
      // --text skips this branch and sends no script.
      args["script"] = read_script(o.file);
    }
    if (o.title) tags["title"] = *o.title;
    if (o.author) tags["author"] = *o.author;
    if (o.cover) tags["coverPath"] = absolute_text(*o.cover);
    if (!tags.empty() && !o.resume) args["tags"] = std::move(tags);
    if (o.no_tags) args["writeTags"] = false;
    if (o.split_chapters) args["splitChapters"] = true;
    // Left out when the import has already split the file into chapters, as it does for Markdown.
    if (o.chapter_marks && !args.contains("chapters")) args["chapterMarks"] = true;
    if (o.voice) args["voice"] = *o.voice;
    if (rate) args["rate"] = *rate;
    if (pitch) args["pitch"] = *pitch;
    if (volume) args["volume"] = *volume;
    if (o.loudness) args["loudness"] = *o.loudness;
    if (o.jobs) args["jobs"] = *o.jobs;
    args.update(lexicon_args);
    // These two are sent even when false, unlike the optional settings above.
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
        // Null marks a subtitle file that is not wanted. With --srt alone, "srt" gets a path and
        // "vtt" is null; with --no-subs both are null.
        auto name = [&](bool wanted, const std::string& file, const char* ext) -> json {
          if (!(wanted || both)) return nullptr;
          return absolute_text(file.empty() ? beside(output, ext) : fs::path(file));
        };
        args["outputs"] = json{{"mp3", output}, {"srt", name(o.srt, o.srt_file, ".srt")},
                               {"vtt", name(o.vtt, o.vtt_file, ".vtt")}};
      }
    }
    if (o.resume) {
      // The folder of a resumed job is known already, so the hint for a second Ctrl-C can be set
      // before the job starts.
      args["jobDir"] = *o.resume;
      session.set_resume_hint(resume_command(*o.resume));
    } else {
      args["voice"] = o.voice.value_or(kDefaultVoice);
      // Checked before the job is started, so a mistyped voice ends as a usage error with no work
      // done. Only the throw matters here; the entry found is not used.
      const json catalogue = voice_catalogue(session);
      find_voice(catalogue, args["voice"].get<std::string>());
    }
    // A new job's folder is first known from its start event, so this has to be registered before
    // the call below. The callback holds `session` by reference and runs while that call is
    // waiting.
    session.follow_job([&](const std::string& dir) { session.set_resume_hint(resume_command(dir)); });

    // A refused request throws here. A job that was cancelled or failed on the way still returns a
    // result, with its flags and chunk counts, and is sorted out below.
    const json result = job_result(session.call("run_voiceover", args));
    session.progress().finish();
    const std::string job_dir = result["jobDir"].get<std::string>();
    const std::string hint = resume_command(job_dir);
    const std::size_t completed = result["completed"].get<std::size_t>();
    const std::size_t total = result["total"].get<std::size_t>();
    // Tested before "failed", so a result with both flags set exits with 130 and not 1.
    if (result["cancelled"].get<bool>())
      throw Failure(kExitInterrupted,
                    "Cancelled after " + std::to_string(completed) + " of " + std::to_string(total) +
                        " chunks; the finished chunks are kept in " + job_dir +
                        ". Resume with:\n  " + hint);
    if (result["failed"].get<bool>()) {
      // All chunks can be done and the job still fail in a later step; a count such as "40 of 40"
      // would then explain nothing, so it is left out.
      if (completed < total)
        session.progress().note(std::to_string(completed) + " of " + std::to_string(total) +
                                " chunks are done and kept. Resume with:\n  " + hint);
      else
        session.progress().note("The chunks are kept. Resume with:\n  " + hint);
      // The resume hint was printed first because the reason, thrown here, is to be the last line
      // on standard error.
      const json& error = result["error"];
      throw Failure(kExitFailed, error.is_string() ? error.get<std::string>() : "Generation failed.");
    }

    if (!o.quiet) {
      std::string line = "Wrote " + result["outputPath"].get<std::string>() + " (" +
                         format_duration(result["durationMs"].get<double>()) + ", " +
                         format_size(result["bytes"].get<std::uintmax_t>()) + ")";
      std::vector<std::string> subtitles;
      // A path that is not a string means that file was not written. The subtitles note is looked
      // at only when neither was.
      for (const char* key : {"srtPath", "vttPath"})
        if (result[key].is_string()) subtitles.push_back(result[key].get<std::string>());
      if (!subtitles.empty()) {
        line += "; subtitles";
        for (std::size_t i = 0; i < subtitles.size(); ++i) line += (i ? ", " : " ") + subtitles[i];
      } else if (result["subtitlesNote"].is_string()) {
        line += "; " + result["subtitlesNote"].get<std::string>();
      }
      // size() of a JSON null is 0, so a result without chapters adds nothing to the line.
      if (const std::size_t n = result["chapters"].size(); n > 0)
        line += "; " + std::to_string(n) + (n == 1 ? " chapter" : " chapters");
      if (result["playlistPath"].is_string())
        line += "; one file per chapter and the playlist " + result["playlistPath"].get<std::string>();
      if (result["keptChunks"].get<bool>()) line += "; chunks kept in " + job_dir;
      session.progress().note(line);
    }
    return kExitDone;
  } catch (...) {
    // Clears the bar so the message printed by run_guarded() starts on a clean line, then rethrows
    // the same exception to keep its exit code. finish() may already have run after the job, so it
    // has to bear a second call.
    session.progress().finish();
    throw;
  }
}

}  // namespace

// Help is answered before run() is entered, and whatever Failure run() throws becomes the exit
// code here.
int cli_voiceover(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
