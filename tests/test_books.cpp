// Books and tagged voice-overs end to end with the fake engine: chapters
// from a book's list or from a script's "# " lines, the ID3 tag in front of
// the joined frames, one file per chapter with its playlist, resumes, and
// the refusals. Every tag and chapter is read back by ffprobe, not by the
// library that wrote it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "document_fixtures.hpp"
#include "forked.hpp"
#include "jobs/spoken_plan.hpp"
#include "media/subtitles.hpp"
#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

const char* kFfprobe = "/usr/bin/ffprobe";

json voiceover(json extra) {
  json args = json{{"voice", "en-US-AriaNeural"}, {"rate", "+0%"}, {"pitch", "+0Hz"}, {"volume", "+0%"},
                   {"jobs", 1}, {"keepChunks", true}, {"loudness", "off"}};
  args.update(extra);
  return args;
}

json book(const std::vector<std::pair<std::string, std::string>>& chapters) {
  json list = json::array();
  for (const auto& [title, text] : chapters) list.push_back(json{{"title", title}, {"text", text}});
  return list;
}

const std::vector<std::pair<std::string, std::string>> kThreeChapters = {
    {"The Opening", "It began on a grey morning. Nobody was awake yet."},
    {"Zweites Kapitel: Straße", "The road ran north. It was long."},
    {"The End", "And so it ended. The last words."},
};

// ffprobe's view of a file: format tags and chapters (null without ffprobe).
json probe(const fs::path& mp3) {
  if (!fs::exists(kFfprobe)) return nullptr;
  const std::string command = std::string(kFfprobe) + " -v error -show_chapters -show_format -show_streams -of json '" +
                              mp3.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return json::parse(out, nullptr, false);
}

std::string this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  return std::to_string(parts.tm_year + 1900);
}

std::string chunk_file(const json& answer, std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "chunk_%04zu.mp3", i);
  return (fs::path(answer["jobDir"].get<std::string>()) / name).string();
}

Reply run(const json& args, const json& scenario = json{{"distinctOut", true}}) {
  Scenario s(scenario);
  TestApp t;
  return t.call("run_voiceover", args);
}

}  // namespace

// The voice-over of a book: one chapter mark per chapter where its first
// chunk starts, the book's tags, and behind the tag the very bytes of the
// plain join, which is also what writeTags:false delivers.
TEST(Books, ChaptersAndTagsAreReadBackAndTheAudioIsThePlainJoin) {
  IsolatedRoots roots;
  TempDir tmp;
  write_file(tmp.path / "cover.png", fixtures::kPng);
  const json tags = json{{"title", "A Grey Morning"}, {"author", "Ann Author"}, {"coverPath", (tmp.path / "cover.png").string()}};
  Reply tagged = run(voiceover(json{{"chapters", book(kThreeChapters)}, {"tags", tags}}));
  ASSERT_TRUE(tagged.ok) << tagged.error;
  Reply plain = run(voiceover(json{{"chapters", book(kThreeChapters)}, {"tags", tags}, {"writeTags", false}}));
  ASSERT_TRUE(plain.ok) << plain.error;

  // Each chapter is one chunk here: its marks are the chunks' measured lengths.
  const json& chapters = tagged.value["chapters"];
  ASSERT_EQ(chapters.size(), 3u) << tagged.value.dump();
  double at = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const double length = mp3_duration_ms(slurp(chunk_file(tagged.value, k)));
    EXPECT_EQ(chapters[k]["title"], kThreeChapters[k].first);
    EXPECT_NEAR(chapters[k]["startMs"].get<double>(), at, 1);
    EXPECT_NEAR(chapters[k]["endMs"].get<double>(), at + length, 1);
    at += length;
  }
  EXPECT_EQ(plain.value["chapters"], chapters);

  const std::string with = slurp(tagged.value["outputPath"].get<std::string>());
  const std::string without = slurp(plain.value["outputPath"].get<std::string>());
  EXPECT_EQ(id3_tag_length(without), 0u);
  std::string join;
  for (std::size_t k = 0; k < 3; ++k) join += slurp(chunk_file(plain.value, k));
  EXPECT_EQ(without, join);
  const std::size_t tag = id3_tag_length(with);
  ASSERT_GT(tag, 0u);
  EXPECT_EQ(with.substr(tag), without);
  EXPECT_EQ(tagged.value["bytes"].get<std::size_t>(), with.size());
  EXPECT_EQ(tagged.value["durationMs"], plain.value["durationMs"]);
  // The subtitles keep the audio's time line: the tag shifts nothing.
  EXPECT_EQ(slurp(tagged.value["srtPath"].get<std::string>()), slurp(plain.value["srtPath"].get<std::string>()));
  EXPECT_EQ(slurp(tagged.value["vttPath"].get<std::string>()), slurp(plain.value["vttPath"].get<std::string>()));
  // The cover was copied for the job and goes with it.
  EXPECT_FALSE(fs::exists(fs::path(tagged.value["jobDir"].get<std::string>()) / "cover.image"));

  const json probed = probe(tagged.value["outputPath"].get<std::string>());
  if (probed.is_null()) GTEST_SKIP() << "no ffprobe";
  const json& format_tags = probed["format"]["tags"];
  EXPECT_EQ(format_tags["title"], "A Grey Morning");
  EXPECT_EQ(format_tags["artist"], "Ann Author");
  EXPECT_EQ(format_tags["album"], "A Grey Morning");
  EXPECT_EQ(format_tags["date"], this_year());
  EXPECT_EQ(format_tags["language"], "eng");
  ASSERT_EQ(probed["chapters"].size(), 3u) << probed.dump();
  for (std::size_t k = 0; k < 3; ++k) {
    const json& c = probed["chapters"][k];
    EXPECT_EQ(c["tags"]["title"], kThreeChapters[k].first);
    EXPECT_NEAR(std::stod(c["start_time"].get<std::string>()) * 1000, chapters[k]["startMs"].get<double>(), 1);
    EXPECT_NEAR(std::stod(c["end_time"].get<std::string>()) * 1000, chapters[k]["endMs"].get<double>(), 1);
  }
  // The cover is there as an attached picture.
  bool picture = false;
  for (const auto& stream : probed["streams"])
    picture = picture || stream.value("disposition", json::object()).value("attached_pic", 0) == 1;
  EXPECT_TRUE(picture) << probed.dump();
  // A decoder finds the same playing time as the plain join's.
  const json probed_plain = probe(plain.value["outputPath"].get<std::string>());
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()),
              std::stod(probed_plain["format"]["duration"].get<std::string>()), 0.03);
}

// Tags follow the setting unless the job says otherwise; without them the
// MP3 is exactly the join, as before tags existed.
TEST(Books, WriteTagsFollowsTheSettingOrTheArgument) {
  struct Case {
    json setting, argument;
    bool tagged;
  };
  const Case cases[] = {
      {nullptr, nullptr, true}, {false, nullptr, false}, {false, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    IsolatedRoots roots;
    if (!c.setting.is_null()) {
      TestApp t;
      Reply set = t.call("set_engine_settings", json{{"writeTags", c.setting}});
      ASSERT_TRUE(set.ok) << set.error;
      EXPECT_EQ(set.value["writeTags"], c.setting);
      EXPECT_EQ(set.value["chapterMarks"], false);
    }
    json args = voiceover(json{{"script", "Plain words to speak. And a few more."}});
    if (!c.argument.is_null()) args["writeTags"] = c.argument;
    Reply r = run(args);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string mp3 = slurp(r.value["outputPath"].get<std::string>());
    EXPECT_EQ(id3_tag_length(mp3) > 0, c.tagged) << c.setting << " " << c.argument;
    EXPECT_EQ(mp3.substr(id3_tag_length(mp3)), slurp(chunk_file(r.value, 0)));
    EXPECT_EQ(r.value["chapters"], json::array());
    // The default title is the script's first words, as the save dialog's name.
    const json probed = probe(r.value["outputPath"].get<std::string>());
    if (c.tagged && !probed.is_null()) {
      EXPECT_EQ(probed["format"]["tags"]["title"], r.value["suggestedName"]) << probed.dump();
    }
  }
}

// "# " lines cut a typed script into chapters only when asked; off, the
// engine reads exactly what it read before.
TEST(Books, ScriptHeadingsStartChaptersOnlyWhenTurnedOn) {
  const std::string script = "A word before.\n# First Things\nThe first part.\n# Second Things\nThe second part.\n";
  struct Case {
    json setting, argument;
    std::vector<std::string> titles;
    std::size_t engine_runs;
  };
  const std::vector<std::string> cut = {"Chapter 1", "First Things", "Second Things"};
  const Case cases[] = {
      {nullptr, nullptr, {}, 1}, {true, nullptr, cut, 3}, {true, false, {}, 1}, {nullptr, true, cut, 3}};
  for (const auto& c : cases) {
    IsolatedRoots roots;
    TempDir tmp;
    if (!c.setting.is_null()) {
      TestApp t;
      ASSERT_TRUE(t.call("set_engine_settings", json{{"chapterMarks", c.setting}}).ok);
    }
    json args = voiceover(json{{"script", script}});
    if (!c.argument.is_null()) args["chapterMarks"] = c.argument;
    Reply r = run(args, json{{"distinctOut", true}, {"recordFile", (tmp.path / "record").string()}});
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> titles, texts;
    for (const auto& ch : r.value["chapters"]) titles.push_back(ch["title"]);
    EXPECT_EQ(titles, c.titles) << c.setting << " " << c.argument;
    std::ifstream in(tmp.path / "record");
    for (std::string line; std::getline(in, line);)
      for (const auto& a : json::parse(line))
        if (a.get<std::string>().rfind("--text=", 0) == 0) texts.push_back(a.get<std::string>().substr(7));
    ASSERT_EQ(texts.size(), c.engine_runs);
    if (c.engine_runs == 1) {
      EXPECT_NE(texts[0].find("# First Things"), std::string::npos) << texts[0];
    } else {
      // The heading is spoken as the chapter's first words.
      EXPECT_EQ(texts[1].rfind("First Things", 0), 0u) << texts[1];
    }
  }
}

// One tagged file per chapter, numbered, and a playlist naming them: in the
// job folder for the Studio, beside the output for the command line.
TEST(Books, SplitChaptersWritesNumberedTaggedFilesAndAPlaylist) {
  IsolatedRoots roots;
  TempDir out;
  for (const bool to_files : {false, true}) {
    json args = voiceover(json{{"chapters", book(kThreeChapters)}, {"splitChapters", true},
                               {"tags", json{{"title", "Road Book"}}}});
    if (to_files) {
      args["keepChunks"] = false;
      args["outputs"] = json{{"mp3", (out.path / "road.mp3").string()}, {"srt", nullptr}, {"vtt", nullptr}};
    } else {
      args["saveFolder"] = (out.path / "saved").string();
    }
    Reply r = run(args);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_FALSE(r.value["failed"].get<bool>()) << r.value.dump();
    const fs::path folder = to_files ? out.path : fs::path(r.value["jobDir"].get<std::string>());
    const std::string prefix = to_files ? "road - " : "";
    // Numbers padded to two places; only what file systems refuse (the
    // colon) is replaced in a title.
    std::vector<std::string> expected;
    for (const char* name : {"01 - The Opening.mp3", "02 - Zweites Kapitel  Stra\xC3\x9F" "e.mp3", "03 - The End.mp3"})
      expected.push_back((folder / (prefix + name)).string());
    EXPECT_EQ(r.value["chapterFiles"], json(expected));
    const fs::path playlist = folder / (to_files ? "road.m3u" : "chapters.m3u");
    EXPECT_EQ(r.value["playlistPath"], playlist.string());
    const std::string m3u = slurp(playlist);
    EXPECT_EQ(m3u.rfind("#EXTM3U\n", 0), 0u) << m3u;
    std::string whole_audio;
    const std::string whole = slurp(r.value["outputPath"].get<std::string>());
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string file = slurp(expected[k]);
      ASSERT_FALSE(file.empty()) << expected[k];
      whole_audio += file.substr(id3_tag_length(file));
      EXPECT_NE(m3u.find("," + kThreeChapters[k].first + "\n" + fs::path(expected[k]).filename().string() + "\n"),
                std::string::npos)
          << m3u;
      const json probed = probe(expected[k]);
      if (probed.is_null()) continue;
      EXPECT_EQ(probed["format"]["tags"]["track"], std::to_string(k + 1) + "/3") << probed.dump();
      EXPECT_EQ(probed["format"]["tags"]["title"], kThreeChapters[k].first);
      EXPECT_EQ(probed["format"]["tags"]["album"], "Road Book");
    }
    // The chapter files are the whole voice-over cut at its chapter marks.
    EXPECT_EQ(whole_audio, whole.substr(id3_tag_length(whole)));
    if (to_files) {
      // Nothing of the job is left in the cache.
      EXPECT_FALSE(fs::exists(r.value["jobDir"].get<std::string>()));
    } else {
      // The Studio's saved folder holds them too, beside its voice-over.
      const fs::path saved = r.value["savedFolder"].get<std::string>();
      EXPECT_EQ(slurp(saved / "chapters.m3u"), m3u);
      for (const auto& file : expected) EXPECT_EQ(slurp(saved / fs::path(file).filename()), slurp(file)) << file;
    }
  }
}

// A second run to the same names is refused before any engine run, unless
// forced: the chapter files and playlist are outputs like the MP3.
TEST(Books, ChapterFilesInTheWayAreRefusedUnlessForced) {
  IsolatedRoots roots;
  TempDir out;
  write_file(out.path / "road.m3u", "mine");
  TempDir tmp;
  json args = voiceover(json{{"chapters", book(kThreeChapters)}, {"splitChapters", true}, {"keepChunks", false},
                             {"outputs", json{{"mp3", (out.path / "road.mp3").string()}}}});
  Reply r = run(args, json{{"recordFile", (tmp.path / "record").string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("road.m3u"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(tmp.path / "record"));
  EXPECT_FALSE(fs::exists(roots.cache / "jobs"));
  EXPECT_FALSE(fs::exists(out.path / "road.mp3"));
  EXPECT_EQ(slurp(out.path / "road.m3u"), "mine");
  args["force"] = true;
  Reply forced = run(args);
  ASSERT_TRUE(forced.ok) << forced.error;
  EXPECT_NE(slurp(out.path / "road.m3u"), "mine");
}

// Bad input is refused before any folder is made or engine run, naming
// what is wrong.
TEST(Books, EmptyChaptersAndCoversThatAreNotImagesAreRefused) {
  IsolatedRoots roots;
  TempDir tmp;
  write_file(tmp.path / "cover.png", "this is text, not a picture");
  const std::string cover = (tmp.path / "cover.png").string();
  const std::pair<json, std::string> cases[] = {
      {json{{"chapters", book({{"One", "Words."}, {"Blank Page", "  \n "}})}},
       "Chapter 2 (\"Blank Page\") has no text to speak; leave it out or give it text."},
      {json{{"chapters", book({{"One", "Words."}})}, {"tags", json{{"coverPath", cover}}}},
       "The cover " + cover + " is not a PNG, JPEG, GIF or WebP image."},
      {json{{"chapters", book({{"One", "Words."}})}, {"tags", json{{"coverPath", (tmp.path / "none.png").string()}}}},
       "The cover " + (tmp.path / "none.png").string() + " cannot be read: No such file or directory (os error 2)."},
      {json{{"chapters", json::array()}}, "There is no text to generate."},
      {json{{"chapters", book({{"One", "Words."}})}, {"script", "Words."}}, "Give either a script or chapters, not both."},
      {json{{"chapters", "not a list"}}, "run_voiceover: chapters must be a list of {title, text}."},
      {json{{"script", "Words."}, {"writeTags", "yes"}}, "run_voiceover: writeTags must be true or false."},
  };
  for (const auto& [extra, error] : cases) {
    Reply r = run(voiceover(extra), json{{"recordFile", (tmp.path / "record").string()}});
    EXPECT_FALSE(r.ok) << extra.dump();
    EXPECT_EQ(r.error, error);
  }
  EXPECT_FALSE(fs::exists(roots.cache / "jobs"));
  EXPECT_FALSE(fs::exists(tmp.path / "record"));
}

// Tag texts that are not UTF-8 (typed in a Latin-1 terminal) keep their
// readable part instead of vanishing from the tag.
TEST(Books, TagTextsThatAreNotUtf8AreKeptReadable) {
  IsolatedRoots roots;
  Reply r = run(voiceover(json{{"chapters", book({{"One", "Words."}})},
                               {"tags", json{{"title", "Caf\xE9 Stories"}, {"author", "Jos\xE9"}}}}));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_FALSE(r.value["failed"].get<bool>()) << r.value.dump();
  const json probed = probe(r.value["outputPath"].get<std::string>());
  if (probed.is_null()) GTEST_SKIP() << "no ffprobe";
  EXPECT_EQ(probed["format"]["tags"]["title"], "Caf\xEF\xBF\xBD Stories") << probed.dump();
  EXPECT_EQ(probed["format"]["tags"]["artist"], "Jos\xEF\xBF\xBD") << probed.dump();
}

// A chaptered job stopped half-way delivers on its resume what a run that
// never stopped delivers: the same chapters, tags, cover and bytes, even
// with the cover gone from where it was.
TEST(Books, AResumedBookHasTheSameChaptersAndTags) {
  IsolatedRoots roots;
  TempDir tmp;
  write_file(tmp.path / "cover.png", fixtures::kPng);
  const json args = voiceover(json{{"chapters", book(kThreeChapters)},
                                   {"tags", json{{"title", "Road Book"}, {"coverPath", (tmp.path / "cover.png").string()}}}});
  Reply whole = run(args);
  ASSERT_TRUE(whole.ok) << whole.error;
  Reply failed = run(args, json{{"distinctOut", true}, {"failWhenTextContains", "road ran"}});
  ASSERT_TRUE(failed.ok) << failed.error;
  ASSERT_TRUE(failed.value["failed"].get<bool>());
  fs::remove(tmp.path / "cover.png");
  Reply resumed = run(json{{"jobDir", failed.value["jobDir"]}});
  ASSERT_TRUE(resumed.ok) << resumed.error;
  ASSERT_FALSE(resumed.value["failed"].get<bool>()) << resumed.value.dump();
  EXPECT_EQ(resumed.value["chapters"], whole.value["chapters"]);
  EXPECT_EQ(slurp(resumed.value["outputPath"].get<std::string>()), slurp(whole.value["outputPath"].get<std::string>()));
  // The book given again must be the same book.
  Reply other = run(json{{"jobDir", failed.value["jobDir"]}, {"chapters", book({{"Other", "Other words."}})}});
  EXPECT_FALSE(other.ok);
}

// A cover that does not fit where the job keeps its copy (a full disk; here
// the file size limit stands in for one) ends the start with the reason,
// and leaves no folder that could never be resumed.
TEST(Books, AJobThatCannotKeepItsCoverLeavesNoFolder) {
  IsolatedRoots roots;
  TempDir tmp;
  write_file(tmp.path / "cover.png", std::string(fixtures::kPng) + std::string(64 << 10, '\0'));
  const std::string cover = (tmp.path / "cover.png").string();
  const json podcast = json{{"characters", json::array({json{{"voiceId", "en-GB-RyanNeural"}}})},
                            {"dialogues", json::array({json{{"characterIndex", 0}, {"text", "Welcome."}}})},
                            {"gapMs", 0}};
  const std::pair<const char*, json> starts[] = {
      {"run_voiceover", voiceover(json{{"chapters", book({{"One", "Words."}})}, {"tags", json{{"coverPath", cover}}}})},
      {"run_podcast", json{{"request", podcast}, {"jobs", 1}, {"tags", json{{"coverPath", cover}}}}},
  };
  for (const auto& [command, args] : starts) {
    SCOPED_TRACE(command);
    const Forked child = forked([&, command = command, args = args] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit cap{16 << 10, 16 << 10};
      ::setrlimit(RLIMIT_FSIZE, &cap);
      TestApp t;
      const Reply r = t.call(command, args);
      return r.ok ? std::string("started") : r.error;
    });
    ASSERT_TRUE(child.finished);
    EXPECT_NE(child.out.find(std::strerror(EFBIG)), std::string::npos) << child.out;
    std::size_t folders = 0;
    std::error_code ec;
    for (const char* parent : {"jobs", "podcasts"})
      for (auto it = fs::directory_iterator(roots.cache / parent, ec); !ec && it != fs::directory_iterator(); ++it)
        ++folders;
    EXPECT_EQ(folders, 0u);
  }
}

// A podcast carries the same tags: title, artist and cover.
TEST(Books, APodcastIsTaggedToo) {
  IsolatedRoots roots;
  TempDir tmp;
  write_file(tmp.path / "cover.png", fixtures::kPng);
  Scenario scenario(json{{"distinctOut", true}});
  TestApp t;
  const json request = json{{"characters", json::array({json{{"voiceId", "en-GB-RyanNeural"}}})},
                            {"dialogues", json::array({json{{"characterIndex", 0}, {"text", "Welcome to the show."}}})},
                            {"gapMs", 0}};
  Reply r = t.call("run_podcast", json{{"request", request}, {"jobs", 1}, {"loudness", "off"}, {"name", "Morning Show"},
                                       {"tags", json{{"author", "Bea Host"}, {"coverPath", (tmp.path / "cover.png").string()}}}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_FALSE(r.value["failed"].get<bool>()) << r.value.dump();
  const std::string mp3 = slurp(r.value["outputPath"].get<std::string>());
  ASSERT_GT(id3_tag_length(mp3), 0u);
  EXPECT_EQ(mp3.substr(id3_tag_length(mp3)), slurp(fs::path(r.value["jobDir"].get<std::string>()) / "seg_0000.mp3"));
  Reply plain = t.call("run_podcast", json{{"request", request}, {"jobs", 1}, {"loudness", "off"}, {"writeTags", false}});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(id3_tag_length(slurp(plain.value["outputPath"].get<std::string>())), 0u);
  const json probed = probe(r.value["outputPath"].get<std::string>());
  if (probed.is_null()) GTEST_SKIP() << "no ffprobe";
  EXPECT_EQ(probed["format"]["tags"]["title"], "Morning Show");
  EXPECT_EQ(probed["format"]["tags"]["artist"], "Bea Host");
  EXPECT_EQ(probed["format"]["tags"]["language"], "eng");
  EXPECT_EQ(probed["streams"].size(), 2u) << probed.dump();
}

// The covers an import leaves in the cache are counted and cleared with it.
TEST(Books, CacheCommandsKnowTheCovers) {
  IsolatedRoots roots;
  write_file(roots.cache / "covers" / "0123456789abcdef" / "cover.png", fixtures::kPng);
  TestApp t;
  Reply size = t.call("cache_size");
  ASSERT_TRUE(size.ok) << size.error;
  EXPECT_EQ(size.value["files"], 1);
  EXPECT_EQ(size.value["bytes"], fixtures::kPng.size());
  Reply cleared = t.call("clear_cache");
  ASSERT_TRUE(cleared.ok) << cleared.error;
  EXPECT_EQ(cleared.value, 1);
  EXPECT_FALSE(fs::exists(roots.cache / "covers"));
}

// The plan behind the chapters: each chapter starts a chunk, silences at a
// chapter's end and the next one's start fall between the same two chunks,
// only "# " at a line's start is a heading, and a record whose chapters
// are out of order is damaged.
TEST(Books, ChaptersArePlannedChunkAlignedAndKeptInTheRecord) {
  const SpokenPlan plan = plan_chapters({{"One", "First words. [pause 1s]"}, {"", "[pause 2s] Second words."}}, 0);
  EXPECT_EQ(plan.spoken, (std::vector<std::string>{"First words.", "Second words."}));
  EXPECT_EQ(plan.pauses, (std::vector<std::uint32_t>{0, 3000, 0}));
  EXPECT_EQ(plan.chapter_starts, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(plan.chapter_titles, (std::vector<std::string>{"One", "Chapter 2"}));

  json record = json::object();
  plan_to_json(plan, record);
  const SpokenPlan back = plan_from_json(record);
  EXPECT_EQ(back.chapter_starts, plan.chapter_starts);
  EXPECT_EQ(back.chapter_titles, plan.chapter_titles);
  record["chapters"][1]["firstChunk"] = 0;
  EXPECT_THROW(plan_from_json(record), json::exception);

  const std::vector<ChapterText> cut =
      script_chapters("#hashtag and ## not a chapter\n## Sub\n# Real One\nText.\n  # indented\n");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].title, "");
  EXPECT_EQ(cut[1].title, "Real One");
  EXPECT_EQ(cut[1].text, "Real One\n\nText.\n  # indented\n");
  EXPECT_TRUE(script_chapters("No heading here.\n## Only a second level\n").empty());

  // A pause mark in a heading is heard, not named: the chapter's title
  // leaves it out, its spoken text keeps it.
  const std::vector<ChapterText> paused =
      script_chapters("# Part [pause 2s] One\nText.\n# [pause 1s]\nMore.\n");
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[0].title, "Part One");
  EXPECT_EQ(paused[0].text, "Part [pause 2s] One\n\nText.\n");
  EXPECT_EQ(paused[1].title, "");
  const SpokenPlan heard = plan_chapters(paused, 0);
  EXPECT_EQ(heard.chapter_titles, (std::vector<std::string>{"Part One", "Chapter 2"}));
  EXPECT_EQ(heard.spoken, (std::vector<std::string>{"Part", "One\n\nText.", "More."}));
}
