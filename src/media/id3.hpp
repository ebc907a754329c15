#pragma once
// One ID3v2.4 tag in front of MPEG frames: the metadata and chapter marks a
// podcast or audiobook player shows. The frames behind the tag are never
// touched, so a tagged file is the tag's bytes followed by the byte join.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narrafon {

struct ChapterMark {
  std::string title;
  double start_ms = 0;
  double end_ms = 0;
};

struct AudioTags {
  std::string title;     // TIT2
  std::string artist;    // TPE1
  std::string album;     // TALB
  std::string year;      // TDRC, e.g. "2026"
  std::string language;  // TLAN; a BCP 47 tag, written as its ISO 639-2 code
  int track = 0;         // TRCK "track/total" when both are above zero
  int track_total = 0;
  std::string cover;     // image bytes (PNG, JPEG, GIF, WebP); "" for none
  std::vector<ChapterMark> chapters;  // CHAP frames under one ordered top-level CTOC
};

// The tag's bytes. Throws std::invalid_argument for a cover that is not an
// image or chapters that overlap or run backwards.
std::string render_id3(const AudioTags& tags);

// Writes tag + audio to `target` through a temporary file renamed into
// place, so the target is whole or absent. Throws std::runtime_error.
void write_tagged_mp3(const std::filesystem::path& target, const std::string& tag,
                      std::string_view audio);

// Chapter marks on the time line of joined audio: chapter i starts at byte
// chapter_starts[i] (a frame boundary; the first is usually 0) and ends
// where the next begins or the audio ends. Times come from the frame
// headers, as subtitles measure them.
std::vector<ChapterMark> chapter_marks(std::string_view audio,
                                       const std::vector<std::size_t>& chapter_starts,
                                       const std::vector<std::string>& titles);

// ISO 639-2 code for a BCP 47 tag ("en-GB" -> "eng"); "" when unknown.
std::string iso639_2(const std::string& language);

// The image kind by its first bytes ("image/png", ...), "" when not one.
std::string image_mime(std::string_view bytes);

}  // namespace narrafon
