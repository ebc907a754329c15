// run_voiceover: a whole voice-over, from the script to delivered files,
// as the Studio and the command line both run it. Besides the voice and
// the outputs it takes `paragraphPauseMs` (silence between paragraphs,
// overriding the setting) and the dictionary's `lexicon` ("on"/"off") and
// `extraLexicon` (entries for this run), see commands/lexicon_use.hpp;
// a resume speaks what its job recorded and ignores the dictionary.
// A book comes as `chapters` ([{title, text}]) instead of `script`;
// `chapterMarks` lets a script's "# " lines start chapters; `tags` ({title,
// author, album, year, language, coverPath}), `writeTags` and
// `splitChapters` shape the delivered MP3 (see jobs/voiceover.hpp).
#include "base/trim.hpp"
#include "commands/book_settings.hpp"
#include "commands/commands.hpp"
#include "commands/lexicon_use.hpp"
#include "commands/loudness_setting.hpp"
#include "commands/paragraph_pause_setting.hpp"
#include "commands/voice_reach.hpp"
#include "jobs/voiceover.hpp"
#include "jobs/workers.hpp"

namespace narrafon {

namespace {

bool opt_bool(const json& args, const char* cmd, const char* key) {
  auto it = args.find(key);
  return it != args.end() && !it->is_null() && arg_bool(args, cmd, key);
}

std::optional<std::vector<ChapterText>> chapters_argument(const json& args, const char* cmd) {
  auto it = args.find("chapters");
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw CommandError(std::string(cmd) + ": chapters must be a list of {title, text}.");
  std::vector<ChapterText> chapters;
  for (const auto& c : *it) {
    if (!c.is_object()) throw CommandError(std::string(cmd) + ": chapters must be a list of {title, text}.");
    chapters.push_back({arg_opt_string(c, cmd, "title").value_or(""), arg_string(c, cmd, "text")});
  }
  return chapters;
}

TagRequest tags_argument(const json& args, const char* cmd) {
  TagRequest t;
  auto it = args.find("tags");
  if (it == args.end() || it->is_null()) return t;
  const json& o = arg_object(args, cmd, "tags");
  t.title = arg_opt_string(o, cmd, "title");
  t.author = arg_opt_string(o, cmd, "author");
  t.album = arg_opt_string(o, cmd, "album");
  t.year = arg_opt_string(o, cmd, "year");
  t.language = arg_opt_string(o, cmd, "language");
  t.cover_path = arg_opt_string(o, cmd, "coverPath");
  return t;
}

}  // namespace

boost::asio::awaitable<json> run_voiceover(App& app, json args) {
  const char* cmd = "run_voiceover";
  VoiceoverRequest request;
  request.script = arg_opt_string(args, cmd, "script");
  request.voice = arg_opt_string(args, cmd, "voice");
  request.rate = arg_opt_string(args, cmd, "rate");
  request.pitch = arg_opt_string(args, cmd, "pitch");
  request.volume = arg_opt_string(args, cmd, "volume");
  request.job_dir = arg_opt_string(args, cmd, "jobDir");
  request.workers = job_workers(args.value("jobs", json()));
  VoiceoverDelivery& d = request.delivery;
  d.save_folder = arg_opt_string(args, cmd, "saveFolder");
  d.keep_chunks = opt_bool(args, cmd, "keepChunks");
  d.force = opt_bool(args, cmd, "force");
  if (auto inputs = arg_opt_strings(args, cmd, "inputs")) d.inputs = *inputs;
  d.loudness = loudness_argument(args, cmd);
  request.configured_loudness = configured_loudness();
  request.paragraph_pause_ms = paragraph_pause_argument(args, cmd);
  request.configured_paragraph_pause_ms = configured_paragraph_pause();
  request.chapters = chapters_argument(args, cmd);
  request.chapter_marks = optional_bool_argument(args, cmd, "chapterMarks");
  request.tags = tags_argument(args, cmd);
  request.write_tags = optional_bool_argument(args, cmd, "writeTags");
  const BookSettings book = configured_book_settings();
  request.configured_chapter_marks = book.chapter_marks;
  request.configured_write_tags = book.write_tags;
  d.split_chapters = optional_bool_argument(args, cmd, "splitChapters").value_or(false);
  const bool resuming = request.job_dir && !trim_white_space(*request.job_dir).empty();
  if (!resuming) request.lexicon = job_lexicon(args, cmd);
  auto outputs = args.find("outputs");
  if (outputs != args.end() && !outputs->is_null()) {
    const json& o = arg_object(args, cmd, "outputs");
    request.outputs_given = true;
    d.output = arg_string(o, cmd, "mp3");
    d.srt = arg_opt_string(o, cmd, "srt");
    d.vtt = arg_opt_string(o, cmd, "vtt");
  }

  if (!resuming && request.voice) {
    // A book's chapters are read by the same voice as a script would be.
    std::vector<VoiceText> parts;
    if (request.script) parts.push_back({*request.voice, *request.script});
    if (request.chapters)
      for (const auto& c : *request.chapters) parts.push_back({*request.voice, c.text});
    if (!parts.empty()) co_await refuse_unreachable_voices(std::move(parts));
  }
  // A book is listed by its title; a plain script has none to show.
  json recent_name = nullptr;
  if (request.tags.title && !trim_white_space(*request.tags.title).empty())
    recent_name = std::string(trim_white_space(*request.tags.title));
  json result = co_await run_voiceover_job(app, std::move(request));
  put_error_in_user_terms(result);
  if (!result["cancelled"].get<bool>() && !result["failed"].get<bool>()) {
    // Listed among the recent runs, whichever front end made it: the
    // Studio's saved folder, or the command line's own file.
    const bool own_file = result["savedFolder"].is_null() && outputs != args.end() && !outputs->is_null();
    list_among_recent(app, "voiceover", recent_name, json::array({result["voice"]}), result["outputPath"],
                      own_file ? json(nullptr) : result["savedFolder"]);
  }
  co_return result;
}

}  // namespace narrafon
