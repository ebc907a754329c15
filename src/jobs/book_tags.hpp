#pragma once
// What the ID3 tag of a delivered MP3 says: the request's values with their
// defaults filled in, the cover copied into the job folder so a resume (and
// a cache clean-up while the job runs) cannot lose it, and the record
// members that bring it all back on a resume.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "media/id3.hpp"

namespace narrafon {

// As a command gives them; absent members take their defaults.
struct TagRequest {
  std::optional<std::string> title, author, album, year, language, cover_path;
};

// A cover larger than this is refused: it would sit in front of the audio
// of every file a player opens.
inline constexpr std::size_t kMaxCoverBytes = 20u << 20;

struct JobTags {
  bool write = true;  // false: the MP3 is the plain join
  std::string title, artist, album, year, language;
  std::string cover;  // the image's bytes, "" for none
};

// The tags of a new job: title defaults to `default_title`, album to the
// title, language to `default_language`, year to the current year. Reads
// and checks the cover; throws CommandError when it is unreadable, too
// large or not an image, before any work starts.
JobTags resolve_tags(const TagRequest& request, bool write, const std::string& default_title,
                     const std::string& default_language);

// The locale of a voice's short name ("en-GB-RyanNeural" -> "en-GB").
std::string voice_locale(const std::string& voice);

// Keeps the tags in a job record (the cover as a file in `dir`), and back.
// Throws CommandError when the cover cannot be written; from_json throws
// json::exception on a damaged record or a missing cover file.
void tags_to_record(const JobTags& tags, const std::filesystem::path& dir, json& record);
JobTags tags_from_record(const json& record, const std::filesystem::path& dir);
// Removes the cover copy once the job is done with it.
void remove_tag_files(const std::filesystem::path& dir);

// The ID3 frames for one file: the whole work with its chapter marks, or
// (track > 0) one chapter of it under its own title.
AudioTags audio_tags(const JobTags& tags, std::vector<ChapterMark> chapters = {}, int track = 0,
                     int track_total = 0, const std::string& track_title = "");

// The tag's bytes in front of `audio`, written over `path` through a
// temporary file. Throws CommandError.
void put_tag_in_front(const std::filesystem::path& path, const AudioTags& tags, const std::string& audio);

}  // namespace narrafon
