// The command surface: dispatch by exact name and the bridge's failure texts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "support.hpp"

using namespace narrafon;
using narrafon::test::TestApp;

TEST(CommandTable, HoldsTheCommandsByExactName) {
  const char* names[] = {"chunk_text", "generate_audio", "cancel_generation",
                         "concat_audio", "export_audio", "copy_file",
                         "cleanup_chunks", "export_subtitles", "cache_size",
                         "clear_cache", "prune_cache", "check_connectivity",
                         "list_voices", "preview_voice", "generate_podcast",
                         // the page's save checks and its recent list
                         "home_folder", "inspect_path", "list_recent", "add_recent",
                         "remove_recent", "set_recent_saved_path",
                         // the voice source the engine reads
                         "get_engine_settings", "set_engine_settings",
                         // jobs run end to end in the core, and the script rules
                         "run_voiceover", "run_podcast", "cancel_job", "list_jobs",
                         "parse_podcast_script", "spoken_script",
                         // documents and the pronunciation dictionary
                         "import_document", "estimate_speech", "list_lexicon", "save_lexicon_entry",
                         "remove_lexicon_entry", "import_lexicon", "export_lexicon",
                         // the voice list as the front ends take it
                         "refresh_voices",
                         // whether a job's voices can speak its text with the source in use
                         "voice_reach"};
  EXPECT_EQ(command_table().size(), std::size(names));
  for (const char* n : names) EXPECT_NE(find_command(n), nullptr) << n;
}

TEST(CommandTable, UnknownAndWrongCaseNamesAreNotFound) {
  TestApp t;
  for (const char* name : {"Chunk_text", "CHUNK_TEXT", "chunk-text", "", "nope"}) {
    Reply r = t.call(name, json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("Command ") + name + " not found");
  }
}

TEST(ArgumentDecoding, FailureTexts) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `maxBytes` for command `prune_cache`: command prune_cache "
       "missing required key maxBytes"},
      {{{"maxBytes", -1}},
       "invalid args `maxBytes` for command `prune_cache`: invalid value: "
       "integer `-1`, expected u64"},
      {{{"maxBytes", 1.5}},
       "invalid args `maxBytes` for command `prune_cache`: invalid type: "
       "floating point `1.5`, expected u64"},
      {{{"maxBytes", "5"}},
       "invalid args `maxBytes` for command `prune_cache`: invalid type: "
       "string \"5\", expected u64"},
      {{{"maxBytes", nullptr}},
       "invalid args `maxBytes` for command `prune_cache`: invalid type: "
       "null, expected u64"},
  };
  for (const auto& c : cases) {
    try {
      arg_u64(c.args, "prune_cache", "maxBytes");
      ADD_FAILURE() << c.args.dump();
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // Too large for 64 bits: the parser hands over a float.
  json big = json::parse(R"({"maxBytes": 18446744073709551616})");
  EXPECT_THROW(arg_u64(big, "prune_cache", "maxBytes"), CommandError);
  json max = json::parse(R"({"maxBytes": 18446744073709551615})");
  EXPECT_EQ(arg_u64(max, "prune_cache", "maxBytes"), 18446744073709551615ull);
  // "-0" is zero, whatever its sign.
  EXPECT_EQ(arg_u64(json::parse(R"({"maxBytes": -0})"), "prune_cache", "maxBytes"), 0u);
}

// Any text from outside becomes a value or a refusal, never a crash: too
// deep nesting is refused before anything recurses over it.
TEST(ArgumentDecoding, HostileJsonIsRefusedNotFatal) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  struct Case {
    std::string text;
    std::string error;  // a part of it; empty when the text parses
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), ""},
      {nested(kMaxJsonDepth + 1), "nesting deeper than 512 levels"},
      {nested(90000), "nesting deeper than 512 levels"},
      {R"({"a":")" + std::string(5000, '[') + R"("})", ""},  // brackets in a string
      {R"({"a":"\"[[[", "b":[]})", ""},  // an escaped quote does not end the string
      {R"({"maxBytes":1e400})", "out_of_range"},
      {R"({"maxBytes":)", "parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string why;
    json v = parse_json(c.text, why);
    if (c.error.empty()) {
      EXPECT_FALSE(v.is_discarded()) << why;
    } else {
      EXPECT_TRUE(v.is_discarded());
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
    }
  }
}

// The CLI ends with a message and exit code 2, not a signal.
TEST(ArgumentDecoding, CliRefusesJsonBombsWithAMessage) {
  test::TempDir dir;
  const auto cli = test::build_dir() / "narrafon-cli";
  const std::string deep = R"({"maxBytes":)" + std::string(90000, '[') + std::string(90000, ']') + "}";
  test::write_file(dir.path / "deep.json", deep);
  test::write_file(dir.path / "big.json", R"({"maxBytes":1e400})");
  for (const char* name : {"deep.json", "big.json"}) {
    SCOPED_TRACE(name);
    const auto err = dir.path / "err.txt";
    const std::string command = "'" + cli.string() + "' call prune_cache - <'" +
                                (dir.path / name).string() + "' 2>'" + err.string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(test::slurp(err).rfind("invalid JSON arguments: ", 0), 0u) << test::slurp(err);
  }
}

TEST(ArgumentDecoding, OptionalMembersAbsentOrNullAreAlikeAndUnknownIgnored) {
  json absent = {{"other", 1}};
  json null = {{"jobDir", nullptr}, {"other", 1}};
  EXPECT_FALSE(arg_opt_string(absent, "generate_audio", "jobDir"));
  EXPECT_FALSE(arg_opt_string(null, "generate_audio", "jobDir"));
  EXPECT_EQ(*arg_opt_string(json{{"jobDir", "x"}}, "generate_audio", "jobDir"), "x");
  EXPECT_THROW(arg_opt_string(json{{"jobDir", 3}}, "generate_audio", "jobDir"),
               CommandError);
  try {
    arg_strings(json{{"chunks", {"a", 2}}}, "generate_audio", "chunks");
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid args `chunks` for command `generate_audio`: invalid "
              "type: integer `2`, expected a string");
  }
}
