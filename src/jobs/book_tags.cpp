/*
 * Settles the tags of a job's MP3s and carries them from the request to the file. resolve_tags
 * fills in and checks the values; tags_to_record and tags_from_record keep them across a resume,
 * with the cover as a file beside the record's data; audio_tags shapes them for one output file
 * and put_tag_in_front writes them. Loading needs the folder used when saving, with the cover file
 * still in it.
 */
#include "jobs/book_tags.hpp"

#include <ctime>
#include <stdexcept>

#include "base/app.hpp"
#include "base/file_bytes.hpp"
#include "base/trim.hpp"
#include "platform/paths.hpp"
#include "script/lexicon.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCoverFile = "cover.image";

std::string current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // The year is taken in UTC and tm_year counts from 1900, so 124 gives "2024".
  gmtime_r(&now, &parts);
  return std::to_string(parts.tm_year + 1900);
}

// A blank value counts as absent. A given one comes back trimmed, the fallback as it is.
std::string given_or(const std::optional<std::string>& v, const std::string& fallback) {
  if (!v) return fallback;
  const std::string_view t = trim_white_space(*v);
  return t.empty() ? fallback : std::string(t);
}

}  // namespace

std::string voice_locale(const std::string& voice) {
  const std::size_t first = voice.find('-');
  if (first == std::string::npos) return "";
  const std::size_t second = voice.find('-', first + 1);
  // Cuts before the second hyphen: in "en-GB-RyanNeural" that is at 5, leaving "en-GB". With one
  // hyphen the whole name is returned.
  return voice.substr(0, second == std::string::npos ? voice.size() : second);
}

JobTags resolve_tags(const TagRequest& r, bool write, const std::string& default_title,
                     const std::string& default_language) {
  JobTags t;
  t.write = write;
  t.title = given_or(r.title, default_title);
  t.artist = given_or(r.author, "");
  // Needs t.title settled first, since an absent album takes the resolved title, not the default
  // one.
  t.album = given_or(r.album, t.title);
  t.year = given_or(r.year, current_year());
  t.language = given_or(r.language, default_language);
  for (std::string* s : {&t.title, &t.artist, &t.album, &t.year, &t.language}) {
    if (s->find('\0') != std::string::npos) throw CommandError("A tag holds a NUL character.");
    // The tag writer drops a text that is not UTF-8 without a word (a
    // title typed in a Latin-1 terminal); it keeps its readable part so.
    *s = lossy_utf8(*s);
  }
  // A blank path means no cover. The trimming serves this test alone; the file is opened by the
  // path as given.
  if (r.cover_path && !trim_white_space(*r.cover_path).empty()) {
    const fs::path path = *r.cover_path;
    if (r.cover_path->find('\0') != std::string::npos) throw CommandError("The cover's file name holds a NUL character.");
    std::error_code ec;
    std::string bytes = read_file_bytes(path, ec, kMaxCoverBytes);
    if (ec == std::errc::file_too_large)
      throw CommandError("The cover " + path_text(path) + " is larger than " +
                         std::to_string(kMaxCoverBytes >> 20) + " MB.");
    if (ec) throw CommandError("The cover " + path_text(path) + " cannot be read: " + os_error(ec) + ".");
    if (image_mime(bytes).empty())
      throw CommandError("The cover " + path_text(path) + " is not a PNG, JPEG, GIF or WebP image.");
    t.cover = std::move(bytes);
  }
  return t;
}

void tags_to_record(const JobTags& t, const fs::path& dir, json& record) {
  json tags = json::object();
  tags["write"] = t.write;
  tags["title"] = t.title;
  tags["artist"] = t.artist;
  tags["album"] = t.album;
  tags["year"] = t.year;
  tags["language"] = t.language;
  tags["cover"] = !t.cover.empty();
  if (!t.cover.empty()) {
    const fs::path file = dir / kCoverFile;
    // Written before the record is touched, so a failed write leaves the record without the new
    // tags.
    if (auto why = write_file_atomically(file, t.cover); !why.empty())
      throw CommandError("failed to write " + path_text(file) + ": " + why);
  }
  record["tags"] = std::move(tags);
}

JobTags tags_from_record(const json& record, const fs::path& dir) {
  JobTags t;
  auto it = record.find("tags");
  // A record from before tags existed delivers the plain join it would have.
  if (it == record.end()) {
    t.write = false;
    return t;
  }
  const json& tags = *it;
  // at() and get() throw json exceptions for a missing or mistyped member; the cover check below
  // throws one of the same family, so a caller has one kind to catch.
  t.write = tags.at("write").get<bool>();
  t.title = tags.at("title").get<std::string>();
  t.artist = tags.at("artist").get<std::string>();
  t.album = tags.at("album").get<std::string>();
  t.year = tags.at("year").get<std::string>();
  t.language = tags.at("language").get<std::string>();
  if (tags.at("cover").get<bool>()) {
    std::error_code ec;
    t.cover = read_file_bytes(dir / kCoverFile, ec);
    if (ec || image_mime(t.cover).empty()) throw json::other_error::create(501, "the cover is missing", nullptr);
  }
  return t;
}

void remove_tag_files(const fs::path& dir) {
  std::error_code ec;
  // The error is dropped: a job without a cover has no such file to remove.
  fs::remove(dir / kCoverFile, ec);
}

AudioTags audio_tags(const JobTags& t, std::vector<ChapterMark> chapters, int track, int track_total,
                     const std::string& track_title) {
  AudioTags a;
  // With track 0 the file is the whole work and track_title is ignored; the album stays the work's
  // for a chapter too.
  a.title = track > 0 ? track_title : t.title;
  a.artist = t.artist;
  a.album = t.album;
  a.year = t.year;
  a.language = t.language;
  a.track = track;
  a.track_total = track_total;
  a.cover = t.cover;
  a.chapters = std::move(chapters);
  return a;
}

void put_tag_in_front(const fs::path& path, const AudioTags& tags, const std::string& audio) {
  try {
    // Rendering is inside the try as well, so its failures also reach the caller as CommandError.
    write_tagged_mp3(path, render_id3(tags), audio);
  } catch (const std::exception& e) {
    throw CommandError(std::string("failed to write the tags of ") + path_text(path) + ": " + e.what());
  }
}

}  // namespace narrafon
