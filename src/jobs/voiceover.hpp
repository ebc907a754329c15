#pragma once
// Voice-overs: the chunks of a script spoken into a job folder, and the
// whole job from a script to delivered files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app.hpp"
#include "jobs/book_tags.hpp"
#include "jobs/spoken_plan.hpp"
#include "json.hpp"
#include "media/loudness.hpp"
#include "script/lexicon.hpp"

namespace narrafon {

struct ChunkJob {
  std::vector<std::string> chunks;
  std::string voice, rate, pitch, volume;
};

// What generate_audio answers: the GenerationResult record.
struct ChunksOutcome {
  std::string job_dir;
  std::string output_path;  // where the join goes: output.mp3 in the folder
  std::vector<std::string> chunk_paths;
  std::vector<std::string> sub_paths;
  std::size_t completed = 0;
  std::size_t total = 0;
  bool cancelled = false;
  bool failed = false;
  std::optional<std::string> error;
  std::optional<std::string> voice_source;
};
json to_json(const ChunksOutcome& outcome);

// Refuses text holding a NUL before any job starts, naming where it is.
void refuse_nul(std::string_view text, const std::string& what);

// The job folder of a new voice-over (under the cache root), or the one
// given, created when missing. Throws CommandError.
std::filesystem::path voiceover_folder(const std::optional<std::string>& job_dir);

// Speaks the chunks into `dir`, reusing chunk files already there, with
// "generation-progress" after each. The caller holds the folder.
boost::asio::awaitable<ChunksOutcome> speak_chunks(App& app, const ChunkJob& job,
                                                   const std::filesystem::path& dir,
                                                   const GenerationState::Flag& cancel,
                                                   std::size_t workers);

// Where the finished voice-over goes besides its job folder.
struct VoiceoverDelivery {
  // The Studio's automatic save: "Narrafon-<job>" in this folder.
  std::optional<std::string> save_folder;
  // The command line's files; an absent subtitle file is not written.
  std::optional<std::string> output, srt, vtt;
  bool force = false;
  bool keep_chunks = false;
  // Files the outputs must not replace (the script read from disk).
  std::vector<std::string> inputs;
  // What the joined voice-over is brought to; kept in the job's record so a
  // resume levels as the first run would have.
  std::optional<LoudnessTarget> loudness;
  // Also one MP3 per chapter and an M3U playlist: beside `output` as
  // "<its name> - 01 - Title.mp3" and "<its name>.m3u", else in the job
  // folder (and the saved folder) as "01 - Title.mp3" and "chapters.m3u".
  bool split_chapters = false;
};

struct VoiceoverRequest {
  // A new job: all of these. A resumed job: the folder, and any of the
  // others only to check them against its record.
  std::optional<std::string> script;
  std::optional<std::string> voice, rate, pitch, volume;
  std::optional<std::string> job_dir;
  bool outputs_given = false;  // delivery.output/srt/vtt replace the record's
  std::size_t workers = 1;     // engines at once
  VoiceoverDelivery delivery;
  // delivery.loudness, when set, replaces the record's; a job that has
  // neither gets this (the setting).
  LoudnessTarget configured_loudness = LoudnessTarget::Podcast;
  // The dictionary entries a new job reads its chunks with (none: the
  // script as written). A resume speaks what its record holds instead.
  std::vector<LexiconEntry> lexicon;
  // Silence between paragraphs of a new job; nullopt takes the setting.
  std::optional<std::uint32_t> paragraph_pause_ms;
  std::uint32_t configured_paragraph_pause_ms = 0;
  // A book: its chapters instead of `script`, one chapter mark each.
  std::optional<std::vector<ChapterText>> chapters;
  // A script's "# " lines start chapters; nullopt takes the setting.
  std::optional<bool> chapter_marks;
  bool configured_chapter_marks = false;
  // The ID3 tag in front of the MP3; nullopt `write_tags` takes the setting.
  // A resume keeps the tags (and cover) its job started with; only
  // `write_tags`, when given, turns them off or on.
  TagRequest tags;
  std::optional<bool> write_tags;
  bool configured_write_tags = true;
};

// The whole voice-over: chunk, speak, join, subtitles, deliver, clean up.
// Refusals before any work (bad input, outputs in the way, a folder another
// run holds) throw CommandError; a job that stops or fails answers with
// cancelled/failed set and its folder kept for a resume.
boost::asio::awaitable<json> run_voiceover_job(App& app, VoiceoverRequest request);

}  // namespace narrafon
