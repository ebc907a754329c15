// Loudness in whole jobs: a voice-over brought to each target with its
// frames and subtitles as without, "off" leaving the join as it was, the
// setting and the argument that overrides it, a resume levelling as the
// first run would have, and podcast speakers brought together. The engine
// is the fake one, answering with voices encoded by lame for the test.
#include <cmath>

#include <gtest/gtest.h>

#include "media/loudness.hpp"
#include "media/silence.hpp"
#include "support.hpp"
#include "voice_fixture.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

// A script of `n` chunks: each sentence is too long to share a chunk.
std::string sentences(std::size_t n) {
  std::string script;
  for (std::size_t i = 0; i < n; ++i)
    script += "Sentence " + std::to_string(i) + " " + std::string(250, 'a') + ". ";
  return script;
}

json voiceover(std::size_t chunks) {
  return json{{"script", sentences(chunks)}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"},
              {"pitch", "+0Hz"}, {"volume", "+0%"}};
}

json to_files(json args, const fs::path& dir, const std::string& name) {
  args["outputs"] = json{{"mp3", (dir / (name + ".mp3")).string()},
                         {"srt", (dir / (name + ".srt")).string()},
                         {"vtt", (dir / (name + ".vtt")).string()}};
  return args;
}

// A quiet voice with room below the ceiling: every target is reachable.
std::string quiet_voice(const fs::path& dir, const std::string& name, double amplitude = 0.03) {
  return encode(dir, name, voice(4, 24000, amplitude), 24000, 1, kEngineForm);
}

}  // namespace

TEST(JobLoudness, AVoiceOverLandsOnEachTargetWithItsFramesAndSubtitlesKept) {
  IsolatedRoots roots;
  TempDir tmp;
  const std::string chunk = quiet_voice(tmp.path, "chunk");
  Scenario scenario(json{{"outFromFile", (tmp.path / "chunk.mp3").string()}});
  TestApp t;

  json off_args = to_files(voiceover(3), tmp.path, "off");
  off_args["loudness"] = "off";
  Reply off = t.call("run_voiceover", off_args);
  ASSERT_TRUE(off.ok) << off.error;
  // Off: the join as it always was, the chunks byte for byte behind the tag.
  EXPECT_GT(id3_tag_length(slurp(tmp.path / "off.mp3")), 0u);
  EXPECT_EQ(audio_after_tag(slurp(tmp.path / "off.mp3")), chunk + chunk + chunk);
  EXPECT_EQ(off.value["loudness"]["target"], "off");
  EXPECT_EQ(off.value["loudness"]["steps"], 0);
  const std::string srt = slurp(tmp.path / "off.srt"), vtt = slurp(tmp.path / "off.vtt");
  ASSERT_FALSE(srt.empty());

  for (const char* target : {"podcast", "audiobook", "broadcast"}) {
    SCOPED_TRACE(target);
    json args = to_files(voiceover(3), tmp.path, target);
    args["loudness"] = target;
    Reply r = t.call("run_voiceover", args);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["failed"], false) << r.value.dump();
    const std::string out = slurp(tmp.path / (std::string(target) + ".mp3"));
    const Loudness measured = measure_mp3(out);
    const double lufs = *target_lufs(*parse_loudness_target(target));
    EXPECT_NEAR(measured.integrated, lufs, 1.0);
    EXPECT_LE(measured.true_peak, kTruePeakCeilingDb + 0.05);
    EXPECT_NEAR(r.value["loudness"]["lufs"].get<double>(), measured.integrated, 0.05);
    EXPECT_NE(r.value["loudness"]["steps"], 0);
    // Same frames, same lengths: the subtitles do not move.
    EXPECT_EQ(audio_after_tag(out).size(), 3 * chunk.size());
    EXPECT_EQ(r.value["durationMs"], off.value["durationMs"]);
    EXPECT_EQ(slurp(tmp.path / (std::string(target) + ".srt")), srt);
    EXPECT_EQ(slurp(tmp.path / (std::string(target) + ".vtt")), vtt);
  }

  // The Studio's saved folder: its chunk copies (kept) join to its voice-over.
  json studio = voiceover(3);
  studio["saveFolder"] = (tmp.path / "saved").string();
  studio["keepChunks"] = true;
  Reply saved = t.call("run_voiceover", studio);
  ASSERT_TRUE(saved.ok) << saved.error;
  ASSERT_TRUE(saved.value["saveError"].is_null()) << saved.value["saveError"];
  const fs::path folder = saved.value["savedFolder"].get<std::string>();
  std::string chunks;
  for (const char* name : {"chunk_0000.mp3", "chunk_0001.mp3", "chunk_0002.mp3"}) chunks += slurp(folder / "chunks" / name);
  EXPECT_NE(saved.value["loudness"]["steps"], 0);
  EXPECT_EQ(chunks, audio_after_tag(slurp(folder / "voiceover.mp3")));
  EXPECT_EQ(slurp(folder / "voiceover.srt"), srt);
}

TEST(JobLoudness, TheSettingAppliesUnlessTheJobNamesALevelAndBadNamesAreRefused) {
  IsolatedRoots roots;
  TempDir tmp;
  quiet_voice(tmp.path, "chunk");
  Scenario scenario(json{{"outFromFile", (tmp.path / "chunk.mp3").string()}});
  TestApp t;

  EXPECT_EQ(t.call("get_engine_settings").value["loudness"], "podcast");
  Reply set = t.call("set_engine_settings", json{{"loudness", "broadcast"}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, json({{"voiceSource", "auto"}, {"loudness", "broadcast"}, {"paragraphPauseMs", 0}, {"writeTags", true}, {"chapterMarks", false}}));
  // The voice source, left out, is left as it was in the file.
  EXPECT_EQ(json::parse(slurp(roots.data / "engine.json")), json({{"loudness", "broadcast"}}));
  ASSERT_TRUE(t.call("set_engine_settings", json{{"voiceSource", "offline"}}).ok);
  EXPECT_EQ(t.call("get_engine_settings").value, json({{"voiceSource", "offline"}, {"loudness", "broadcast"}, {"paragraphPauseMs", 0}, {"writeTags", true}, {"chapterMarks", false}}));

  Reply setting = t.call("run_voiceover", voiceover(1));
  ASSERT_TRUE(setting.ok) << setting.error;
  EXPECT_EQ(setting.value["loudness"]["target"], "broadcast");
  EXPECT_NEAR(measure_mp3(slurp(setting.value["outputPath"].get<std::string>())).integrated, -23, 1.0);
  json named = voiceover(1);
  named["loudness"] = "audiobook";
  Reply overridden = t.call("run_voiceover", named);
  ASSERT_TRUE(overridden.ok) << overridden.error;
  EXPECT_EQ(overridden.value["loudness"]["target"], "audiobook");
  EXPECT_NEAR(measure_mp3(slurp(overridden.value["outputPath"].get<std::string>())).integrated, -19, 1.0);

  const std::string engine_json = slurp(roots.data / "engine.json");
  const std::size_t jobs_before = std::distance(fs::directory_iterator(roots.cache / "jobs"), {});
  json loud_voiceover = voiceover(1);
  loud_voiceover["loudness"] = "LOUD";
  const json podcast = json{{"characters", json::array({json{{"voiceId", "en-US-AriaNeural"}}})},
                            {"dialogues", json::array({json{{"characterIndex", 0}, {"text", "Hi."}}})}};
  const std::pair<std::string, json> refused[] = {
      {"set_engine_settings", json{{"loudness", "loud"}}},
      {"set_engine_settings", json{{"voiceSource", "online"}, {"loudness", "-16"}}},
      {"run_voiceover", loud_voiceover},
      {"run_podcast", json{{"request", podcast}, {"loudness", "Podcast"}}},
  };
  for (const auto& [command, args] : refused) {
    Reply r = t.call(command, args);
    EXPECT_FALSE(r.ok) << command;
    const std::string given = args["loudness"].get<std::string>();
    EXPECT_EQ(r.error, "Unknown loudness \"" + given + "\": expected off, podcast, audiobook or broadcast.");
  }
  // Neither member: the voice source is asked for, as before.
  Reply empty = t.call("set_engine_settings", json::object());
  EXPECT_FALSE(empty.ok);
  EXPECT_NE(empty.error.find("voiceSource"), std::string::npos) << empty.error;
  EXPECT_EQ(slurp(roots.data / "engine.json"), engine_json);
  EXPECT_EQ(std::distance(fs::directory_iterator(roots.cache / "jobs"), {}), static_cast<long>(jobs_before));
  EXPECT_FALSE(fs::exists(roots.cache / "podcasts"));
}

TEST(JobLoudness, AResumedJobLevelsAsItsFirstRunWouldHaveDespiteANewSetting) {
  IsolatedRoots roots;
  TempDir tmp;
  quiet_voice(tmp.path, "chunk");
  const json speaks = json{{"outFromFile", (tmp.path / "chunk.mp3").string()}};
  json fails_third = speaks;
  fails_third["failWhenTextContains"] = "Sentence 2 ";
  Scenario scenario(fails_third);
  TestApp t;

  // Started at the default (podcast); stopped by a failing chunk, whose
  // job is kept for a resume.
  // One engine at a time, so the chunks after the failing one are not made.
  json args = voiceover(4);
  args["jobs"] = 1;
  Reply first = t.call("run_voiceover", args);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.value["failed"], true);
  ASSERT_EQ(first.value["completed"], 2);
  const std::string dir = first.value["jobDir"].get<std::string>();

  // The setting changes before the resume; the job keeps its own level.
  write_file(scenario.file, speaks.dump());
  ASSERT_TRUE(t.call("set_engine_settings", json{{"loudness", "broadcast"}}).ok);
  Reply resumed = t.call("run_voiceover", json{{"jobDir", dir}});
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_EQ(resumed.value["completed"], 4);
  EXPECT_EQ(resumed.value["loudness"]["target"], "podcast");
  EXPECT_NE(resumed.value["loudness"]["steps"], 0);
  json whole_args = voiceover(4);
  whole_args["loudness"] = "podcast";
  Reply whole = t.call("run_voiceover", whole_args);
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_TRUE(slurp(resumed.value["outputPath"].get<std::string>()) ==
              slurp(whole.value["outputPath"].get<std::string>()));
}

TEST(JobLoudness, PodcastSpeakersEndWithinOneStepOfEachOther) {
  IsolatedRoots roots;
  TempDir tmp;
  // The fake engine answers each volume with its own recording: the second
  // speaker, at -50%, is 6 dB quieter.
  const std::string loud = quiet_voice(tmp.path, "loud", 0.06);
  const std::string quiet = quiet_voice(tmp.path, "quiet", 0.03);
  Scenario scenario(json{{"outFromFileByVolume",
                          json{{"+0%", (tmp.path / "loud.mp3").string()}, {"-50%", (tmp.path / "quiet.mp3").string()}}}});
  TestApp t;
  json dialogues = json::array();
  for (int i = 0; i < 4; ++i)
    dialogues.push_back(json{{"characterIndex", i % 2}, {"text", "Line " + std::to_string(i)}, {"volume", i % 2 ? -50 : 0}});
  const json request = json{{"characters", json::array({json{{"voiceId", "en-US-AriaNeural"}}, json{{"voiceId", "en-GB-RyanNeural"}}})},
                            {"dialogues", dialogues},
                            {"gapMs", 100}};
  const std::size_t gap = silent_frame_count(100) * 144;

  // Each speaker's lines cut back out of the joined file, measured together.
  auto spread = [&](const std::string& joined) {
    std::string first, second;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t size = i % 2 ? quiet.size() : loud.size();
      (i % 2 ? second : first) += joined.substr(at, size);
      at += size + gap;
    }
    EXPECT_EQ(at - gap, joined.size());
    const double a = measure_mp3(first).integrated, b = measure_mp3(second).integrated;
    return std::pair{a, b};
  };

  const struct {
    const char* loudness;
    double min_spread, max_spread;
  } cases[] = {{"off", 5.0, 7.0}, {"podcast", 0.0, 1.5}, {"broadcast", 0.0, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loudness);
    Reply r = t.call("run_podcast", json{{"request", request}, {"loudness", c.loudness}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["failed"], false) << r.value.dump();
    const auto [a, b] = spread(audio_after_tag(slurp(r.value["outputPath"].get<std::string>())));
    EXPECT_GE(std::fabs(a - b), c.min_spread) << a << " " << b;
    EXPECT_LE(std::fabs(a - b), c.max_spread) << a << " " << b;
    if (auto lufs = target_lufs(*parse_loudness_target(c.loudness))) {
      EXPECT_NEAR(a, *lufs, 1.0);
      EXPECT_NEAR(b, *lufs, 1.0);
      EXPECT_EQ(r.value["loudness"]["speakers"].size(), 2u);
    }
    // The segments a resume would reuse stay as the engine spoke them.
    const auto& segments = r.value["segmentPaths"];
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(slurp(segments[0].get<std::string>()), loud);
    EXPECT_EQ(slurp(segments[1].get<std::string>()), quiet);
  }
}
