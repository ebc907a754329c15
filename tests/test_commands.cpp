// The command surface: dispatch by exact name and the bridge's failure texts.
#include <gtest/gtest.h>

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
                         "remove_recent",
                         // the voice source the engine reads
                         "get_engine_settings", "set_engine_settings"};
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
