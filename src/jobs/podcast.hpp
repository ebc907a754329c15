#pragma once
// Podcasts: one segment per dialogue line, spoken into the podcast's folder,
// then one MP3 joined with silence between the lines; and the whole job
// from a request to a delivered file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app.hpp"
#include "jobs/book_tags.hpp"
#include "json.hpp"
#include "media/loudness.hpp"
#include "script/lexicon.hpp"

namespace narrafon {

struct PodcastCharacter {
  std::string voice_id;
};

struct PodcastDialogue {
  std::uint64_t character_index = 0;
  std::string text;
  float speed = 1.0f;
  std::int32_t pitch = 0;
  std::int32_t volume = 0;
};

struct PodcastRequest {
  std::vector<PodcastCharacter> characters;
  std::vector<PodcastDialogue> dialogues;
  std::uint32_t gap_ms = 300;
  // A folder of an earlier, stopped run of the same request: its segments
  // are reused.
  std::optional<std::string> job_dir;
  // The dictionary entries each line is read with (for that line's voice);
  // pause marks in a line become silence inside its segment.
  std::vector<LexiconEntry> lexicon;
};

inline constexpr std::uint32_t kMaxGapMs = 60000;

// Checks a request before any folder is made, its pause marks and what the
// dictionary makes of each line included; CommandError when refused.
void check_podcast_request(const PodcastRequest& request);

// The podcast's folder: the one given (created when missing) or a new one
// under the cache root. Throws CommandError.
std::filesystem::path podcast_folder(const std::optional<std::string>& job_dir);

// Speaks and joins into `dir`; the PodcastResult record. The caller holds
// the folder. Unless `loudness` is Off, each character's lines are brought
// to one loudness, the target's, as they are joined; the segment files
// stay as spoken. With `report_loudness`, the result holds "loudness": what
// the levelling did.
boost::asio::awaitable<json> speak_podcast(App& app, const PodcastRequest& request,
                                           const std::filesystem::path& dir,
                                           const GenerationState::Flag& cancel, std::size_t workers,
                                           LoudnessTarget loudness = LoudnessTarget::Off,
                                           bool report_loudness = false);

struct PodcastDelivery {
  std::optional<std::string> output;  // the command line's file
  bool force = false;
  bool keep_chunks = false;
  std::vector<std::string> inputs;
  LoudnessTarget loudness = LoudnessTarget::Podcast;
  std::size_t workers = 1;  // engines at once
  // The ID3 tag in front of the MP3 (title, artist, cover; the title
  // defaults to the podcast's name); nullopt `write_tags` takes the
  // setting. A resume keeps the tags its job started with.
  TagRequest tags;
  std::optional<bool> write_tags;
  bool configured_write_tags = true;
};

// The whole podcast job: the record, the segments, the join, the delivered
// file, the clean-up. `request_json` is the request as sent (kept in the
// record so a resume speaks the same); with request.job_dir set the folder
// is an earlier run's, already checked against its record.
boost::asio::awaitable<json> run_podcast_job(App& app, PodcastRequest request, json request_json,
                                             std::optional<std::string> name,
                                             PodcastDelivery delivery);

}  // namespace narrafon
