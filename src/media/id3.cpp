/*
 * Builds an ID3v2.4 tag in memory, works out chapter times from joined MP3 audio and writes tag
 * and audio out as one file. chapter_marks yields marks in the form render_id3 takes, and the
 * bytes that gives are what write_tagged_mp3 puts ahead of the audio. Chapter times count from the
 * start of the audio, so the size of the tag does not shift them.
 */
#include "media/id3.hpp"

#include "base/file_bytes.hpp"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

// The frame walker that subtitle export already uses; one rule for time.
#include "media/subtitles.hpp"

namespace narrafon {
namespace {

// TagLib reads a plain std::string as Latin-1 unless told otherwise, which would garble accented
// letters.
TagLib::String utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// `id` must have at least four characters, as exactly four are read. The frame is allocated here
// and then owned by the tag or parent frame it is added to.
TagLib::ID3v2::Frame* text_frame(const char* id, const std::string& value) {
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id, 4), TagLib::String::UTF8);
  frame->setText(utf8(value));
  return frame;
}

// Rounds to the nearest millisecond, with negative times becoming 0: 1499.5 gives 1500.
unsigned ms(double v) { return static_cast<unsigned>(std::llround(std::max(0.0, v))); }

}  // namespace

std::string image_mime(std::string_view b) {
  // Input shorter than a signature is safe to test, since substr from 0 just returns what there is
  // and the comparison fails.
  if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return "image/gif";
  // The size test must come first: substr(8, 4) throws when fewer than 8 bytes are present.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

std::string iso639_2(const std::string& language) {
  if (language.empty()) return "";
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(language, status);
  // A malformed language tag gives "", and render_id3 then leaves the language frame out.
  if (U_FAILURE(status)) return "";
  const char* code = locale.getISO3Language();
  return code ? std::string(code) : std::string();
}

// Empty fields get no frame at all. The tag owns every frame added to it, so a throw partway frees
// those already made.
std::string render_id3(const AudioTags& tags) {
  TagLib::ID3v2::Tag tag;
  if (!tags.title.empty()) tag.addFrame(text_frame("TIT2", tags.title));
  if (!tags.artist.empty()) tag.addFrame(text_frame("TPE1", tags.artist));
  if (!tags.album.empty()) tag.addFrame(text_frame("TALB", tags.album));
  if (!tags.year.empty()) tag.addFrame(text_frame("TDRC", tags.year));
  if (const std::string lang = iso639_2(tags.language); !lang.empty()) tag.addFrame(text_frame("TLAN", lang));
  if (tags.track > 0 && tags.track_total > 0)
    tag.addFrame(text_frame("TRCK", std::to_string(tags.track) + "/" + std::to_string(tags.track_total)));
  if (!tags.cover.empty()) {
    // The kind is checked before the picture frame is allocated, so a refused cover leaks nothing.
    const std::string mime = image_mime(tags.cover);
    if (mime.empty()) throw std::invalid_argument("The cover is not a PNG, JPEG, GIF or WebP image.");
    auto* picture = new TagLib::ID3v2::AttachedPictureFrame();
    picture->setTextEncoding(TagLib::String::UTF8);
    picture->setMimeType(mime);
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setPicture(TagLib::ByteVector(tags.cover.data(), static_cast<unsigned>(tags.cover.size())));
    tag.addFrame(picture);
  }
  if (!tags.chapters.empty()) {
    TagLib::ByteVectorList ids;
    double previous_end = 0;
    for (std::size_t i = 0; i < tags.chapters.size(); ++i) {
      const ChapterMark& c = tags.chapters[i];
      // Written as a negated >= so that a NaN time is refused too. Half a millisecond of overlap
      // is tolerated: after an end of 1000.4 a start of 1000 passes, but after 1000.6 it throws. A
      // chapter of zero length is allowed.
      if (!(c.end_ms >= c.start_ms) || c.start_ms + 0.5 < previous_end)
        throw std::invalid_argument("Chapter times overlap or run backwards.");
      previous_end = c.end_ms;
      // The same id goes into the chapter frame and the table of contents, which is how a player
      // links the two; it must be unique within the tag.
      const TagLib::ByteVector id(("chp" + std::to_string(i)).c_str());
      ids.append(id);
      TagLib::ID3v2::FrameList embedded;
      if (!c.title.empty()) embedded.append(text_frame("TIT2", c.title));
      // Offsets of 0xFFFFFFFF: the times, not byte positions, place the chapter.
      tag.addFrame(new TagLib::ID3v2::ChapterFrame(id, ms(c.start_ms), ms(c.end_ms), 0xFFFFFFFFu,
                                                   0xFFFFFFFFu, embedded));
    }
    TagLib::ID3v2::FrameList toc_title;
    if (!tags.title.empty()) toc_title.append(text_frame("TIT2", tags.title));
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame(TagLib::ByteVector("toc"), ids, toc_title);
    toc->setIsTopLevel(true);
    toc->setIsOrdered(true);
    tag.addFrame(toc);
  }
  const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
  // The size is passed because the tag is binary and holds zero bytes that would end a C string.
  return std::string(bytes.data(), bytes.size());
}

void write_tagged_mp3(const std::filesystem::path& target, const std::string& tag,
                      std::string_view audio) {
  write_through_part(target, {tag, audio});
}

// Adds up chapter lengths along one running clock. If two chapters measure 10000 and 5000 ms and
// the first starts at byte 0, the marks are 0 to 10000 and 10000 to 15000.
std::vector<ChapterMark> chapter_marks(std::string_view audio,
                                       const std::vector<std::size_t>& chapter_starts,
                                       const std::vector<std::string>& titles) {
  std::vector<ChapterMark> marks;
  double at = 0;
  // Time before the first chapter's start still counts on the time line.
  if (!chapter_starts.empty()) at = mp3_duration_ms(audio.substr(0, std::min(chapter_starts[0], audio.size())));
  for (std::size_t i = 0; i < chapter_starts.size(); ++i) {
    // Offsets past the end are cut to the audio's size, since substr would throw on them; such a
    // chapter gets length 0.
    const std::size_t begin = std::min(chapter_starts[i], audio.size());
    const std::size_t end = i + 1 < chapter_starts.size() ? std::min(chapter_starts[i + 1], audio.size()) : audio.size();
    const double length = end > begin ? mp3_duration_ms(audio.substr(begin, end - begin)) : 0;
    // A missing title stays empty, and render_id3 then writes that chapter without one.
    marks.push_back(ChapterMark{i < titles.size() ? titles[i] : std::string(), at, at + length});
    // The clock stays unrounded, so rounding errors do not build up over many chapters, and each
    // start equals the previous end, as render_id3's overlap check needs.
    at += length;
  }
  return marks;
}

}  // namespace narrafon
