// ID3v2.4 tags and chapter marks in front of raw MPEG frames, read back by
// ffprobe and by a walk over the tag's own bytes (not TagLib, which wrote
// it), plus the chapter-file names and the playlist.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "media/id3.hpp"
#include "media/playlist.hpp"
#include "media/subtitles.hpp"
#include "forked.hpp"
#include "support.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

// One silent MPEG-2 Layer III frame as the engine writes them: 24 kHz,
// mono, 48 kbit/s, 144 bytes, 24 ms.
std::string frames(std::size_t n) {
  std::string frame(144, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xF3';
  frame[2] = '\x64';
  frame[3] = '\xC4';
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += frame;
  return out;
}

// A whole 1x1 grey PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c"
    "\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    67);

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

std::uint32_t syncsafe(const std::string& b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 21) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 14) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 7) |
         std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// The frames of an ID3v2.4 tag by id, read straight from its bytes.
std::vector<std::pair<std::string, std::string>> tag_frames(const std::string& tag) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t end = 10 + syncsafe(tag, 6);
  for (std::size_t at = 10; at + 10 <= end && tag[at] != '\0';) {
    const std::uint32_t size = syncsafe(tag, at + 4);
    out.emplace_back(tag.substr(at, 4), tag.substr(at + 10, size));
    at += 10 + size;
  }
  return out;
}

AudioTags book_tags(const std::string& audio) {
  AudioTags tags;
  tags.title = "The Three Doors";
  tags.artist = "Ada Writer";
  tags.album = "Doors \xE2\x80\x94 Collected";
  tags.year = "2026";
  tags.language = "en-GB";
  tags.cover = kPng;
  tags.chapters = chapter_marks(audio, {0, 10 * 144, 25 * 144}, {"One", "Two", "Three"});
  return tags;
}

TEST(Id3, ChapterMarksFollowTheFrames) {
  const std::string audio = frames(40);
  const auto marks = chapter_marks(audio, {0, 10 * 144, 25 * 144}, {"One", "Two", "Three"});
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_DOUBLE_EQ(marks[0].start_ms, 0);
  EXPECT_DOUBLE_EQ(marks[0].end_ms, 240);
  EXPECT_DOUBLE_EQ(marks[1].start_ms, 240);
  EXPECT_DOUBLE_EQ(marks[1].end_ms, 600);
  EXPECT_DOUBLE_EQ(marks[2].start_ms, 600);
  EXPECT_DOUBLE_EQ(marks[2].end_ms, 960);
  EXPECT_EQ(marks[2].title, "Three");
}

TEST(Id3, TaggedFileIsTagThenTheSameFramesAndFfprobeReadsIt) {
  test::TempDir dir;
  const std::string audio = frames(40);
  const std::string tag = render_id3(book_tags(audio));
  const fs::path file = dir.path / "book.mp3";
  write_tagged_mp3(file, tag, audio);
  const std::string bytes = test::slurp(file);
  // The tag says its own length, and the frames behind it are untouched.
  ASSERT_EQ(bytes.substr(0, 5), std::string("ID3\x04\x00", 5));
  EXPECT_EQ(10 + syncsafe(bytes, 6), tag.size());
  EXPECT_EQ(bytes.substr(tag.size()), audio);
  EXPECT_FALSE(fs::exists(dir.path / "book.mp3.part"));

  const std::string out = run("ffprobe -v error -show_chapters -show_format -of json '" + file.string() + "'");
  ASSERT_FALSE(out.empty()) << "ffprobe gave nothing";
  const json probe = json::parse(out);
  const json& t = probe["format"]["tags"];
  EXPECT_EQ(t.value("title", ""), "The Three Doors");
  EXPECT_EQ(t.value("artist", ""), "Ada Writer");
  EXPECT_EQ(t.value("album", ""), "Doors \xE2\x80\x94 Collected");
  EXPECT_EQ(t.value("date", ""), "2026");
  EXPECT_EQ(t.value("language", ""), "eng");
  const json& chapters = probe["chapters"];
  ASSERT_EQ(chapters.size(), 3u);
  const char* starts[] = {"0.000000", "0.240000", "0.600000"};
  const char* ends[] = {"0.240000", "0.600000", "0.960000"};
  const char* names[] = {"One", "Two", "Three"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chapters[i]["start_time"], starts[i]);
    EXPECT_EQ(chapters[i]["end_time"], ends[i]);
    EXPECT_EQ(chapters[i]["tags"]["title"], names[i]);
  }
}

// A cover whose bytes look like frame headers does not lengthen the file:
// the tag is passed over whole when the playing time is measured (the
// recent list's durations are measured on the tagged file).
TEST(Id3, ThePlayingTimeSkipsTheTagWhateverItsCoverHolds) {
  AudioTags tags;
  tags.title = "Frames in the picture";
  tags.cover = std::string("\xFF\xD8\xFF\xE0", 4) + frames(40);
  const std::string audio = frames(25);
  EXPECT_DOUBLE_EQ(mp3_duration_ms(render_id3(tags) + audio), mp3_duration_ms(audio));
  EXPECT_DOUBLE_EQ(mp3_duration_ms(audio), 25 * 24.0);
}

TEST(Id3, OneOrderedTopLevelTableOfContentsAndTheCover) {
  const std::string tag = render_id3(book_tags(frames(40)));
  const auto list = tag_frames(tag);
  std::vector<std::string> chap_ids;
  std::string toc, apic;
  for (const auto& [id, body] : list) {
    if (id == "CHAP") chap_ids.push_back(body.substr(0, body.find('\0')));
    if (id == "CTOC") {
      EXPECT_TRUE(toc.empty()) << "one table of contents";
      toc = body;
    }
    if (id == "APIC") apic = body;
  }
  EXPECT_EQ(chap_ids, (std::vector<std::string>{"chp0", "chp1", "chp2"}));
  // CTOC: element id, flags (top level 2 | ordered 1), count, child ids.
  ASSERT_FALSE(toc.empty());
  const std::size_t id_end = toc.find('\0');
  EXPECT_EQ(static_cast<unsigned char>(toc[id_end + 1]) & 0x03, 0x03);
  EXPECT_EQ(static_cast<unsigned char>(toc[id_end + 2]), 3);
  EXPECT_EQ(toc.substr(id_end + 3, 15), std::string("chp0\0chp1\0chp2\0", 15));
  // APIC: encoding, MIME, type 3 (front cover), description, the image.
  ASSERT_FALSE(apic.empty());
  EXPECT_EQ(apic.substr(1, 10), std::string("image/png\0", 10));
  EXPECT_EQ(apic[11], '\x03');
  EXPECT_EQ(apic.substr(apic.size() - kPng.size()), kPng);
}

TEST(Id3, RefusesWhatWouldMakeABadTag) {
  AudioTags not_image;
  not_image.cover = "<svg/>";
  EXPECT_THROW(render_id3(not_image), std::invalid_argument);
  AudioTags backwards;
  backwards.chapters = {{"a", 0, 500}, {"b", 400, 900}};
  EXPECT_THROW(render_id3(backwards), std::invalid_argument);
  AudioTags reversed;
  reversed.chapters = {{"a", 500, 100}};
  EXPECT_THROW(render_id3(reversed), std::invalid_argument);
}

TEST(Id3, TrackNumbersAndLanguageCodes) {
  AudioTags tags;
  tags.track = 3;
  tags.track_total = 12;
  tags.language = "de-DE";
  std::string trck, tlan;
  for (const auto& [id, body] : tag_frames(render_id3(tags))) {
    if (id == "TRCK") trck = body.substr(1);
    if (id == "TLAN") tlan = body.substr(1);
  }
  EXPECT_EQ(trck.substr(0, 4), "3/12");
  EXPECT_EQ(tlan.substr(0, 3), "deu");
  const std::pair<const char*, const char*> codes[] = {
      {"en", "eng"}, {"fr-CA", "fra"}, {"nl", "nld"}, {"zh-Hans-CN", "zho"}, {"", ""}};
  for (const auto& [in, out] : codes) EXPECT_EQ(iso639_2(in), out) << in;
}

TEST(Playlist, NumberedNamesAndExtendedM3u) {
  const struct {
    std::size_t number, count;
    const char* title;
    const char* name;
  } names[] = {
      {3, 12, "The Door", "03 - The Door.mp3"},
      {7, 120, "A/B: C?", "007 - A B  C.mp3"},
      {1, 1, "Ends with dots...", "01 - Ends with dots.mp3"},
      {2, 5, "", "02.mp3"},
  };
  for (const auto& n : names) EXPECT_EQ(chapter_file_name(n.number, n.count, n.title), n.name);
  EXPECT_LE(chapter_file_name(1, 2, std::string(200, 'x')).size(), 80u + 9u);

  EXPECT_EQ(render_m3u({{"01 - One.mp3", "One", 240}, {"02 - Two.mp3", "Two\nlines", 61500}}),
            "#EXTM3U\n#EXTINF:0,One\n01 - One.mp3\n#EXTINF:62,Two lines\n02 - Two.mp3\n");
}

// A disk that fills while the tagged file is written: the error names the
// reason (here the file size limit standing in for a full disk), and
// neither the file nor its ".part" is left.
TEST(Id3, ATaggedFileThatDoesNotFitSaysWhyAndLeavesNothing) {
  test::TempDir dir;
  const fs::path target = dir.path / "book.mp3";
  const test::Forked child = test::forked([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    try {
      write_tagged_mp3(target, std::string(100, 'T'), std::string(64 << 10, 'A'));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("written");
  });
  ASSERT_TRUE(child.finished);
  EXPECT_NE(child.out.find(std::strerror(EFBIG)), std::string::npos) << child.out;
  EXPECT_NE(child.out.find(target.string()), std::string::npos) << child.out;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir.path / "book.mp3.part"));
}

}  // namespace
}  // namespace narrafon
