// The voice catalogue and cached previews against the scriptable fake engine.
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/siphash.hpp"
#include "commands/voices.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::Scenario;
using narrafon::test::slurp;
using narrafon::test::write_file;
using narrafon::test::IsolatedRoots;
using narrafon::test::TempDir;
using narrafon::test::TestApp;
namespace fs = std::filesystem;

namespace {

// Spoken when a preview request has no usable text and no locale. The file-name test below fixes
// its hash, b04dc0c6ca5faec8, as part of a cached file's name, so altering one character here
// means renewing that hash in both test tables.
const char* kDefaultText =
    "Hello! This is a preview of how I sound, from Narrafon TTS by Brightlark.";

// One JSON array of engine arguments per run, in run order.
std::vector<json> runs(const fs::path& record) {
  std::vector<json> out;
  // A record file that was not created gives an empty list, because the first getline fails, so a
  // count of runs can also be taken when the engine did not start.
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// With the error code passed in, a missing folder gives an empty list instead of an exception. The
// order of directory entries is unspecified, so callers compare the list itself only when one name
// is expected, and otherwise just its size.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

// JSON arrays compare by position, so the order here is part of what is checked; the offline test
// also relies on "--out=" being element 3. Rate, pitch and volume stand at zero change, as a
// preview takes no such settings in these tests.
json preview_args(const std::string& voice, const std::string& text,
                  const fs::path& file) {
  return json::array({"synthesize", "--voice=" + voice, "--text=" + text,
                      "--out=" + file.string(), "--rate=+0%", "--pitch=+0Hz",
                      "--volume=+0%"});
}

}  // namespace

TEST(SipHash13, MatchesReferenceValues) {
  // Reference values from an independent SipHash-1-3 (zero key), each input
  // followed by the 0xFF byte that closes a hashed text.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"abc", 0xef09e0f4895a251dULL},
      {"", 0x30406ea523c53defULL},
      {"hi", 0xca23b62e9a832359ULL},
      {" hi ", 0xe69be4dc62e3bdd4ULL},
      {kDefaultText, 0xb04dc0c6ca5faec8ULL},  // several whole blocks
      {"Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c! \xf0\x9f\x8e\x99\xef\xb8\x8f",
       0xb5f40c2e3e767f3bULL},
  };
  // The closing byte is appended here and not by siphash13, so the empty text is hashed as one
  // byte, not none.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(siphash13(0, 0, text + '\xff'), expected) << text;
}

// The reply is text and is not parsed, but it ends in a newline either way: "hello" comes back as
// "hello\n", while the "[]\n" that the fake prints by default keeps its single one. On failure the
// error is the engine's stderr without its final newline.
TEST(ListVoices, ReturnsEngineOutputUnchanged) {
  struct Case {
    const char* name;
    json scenario;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"empty list", json::object(), true, "[]\n"},
      {"several lines", {{"stdout", "[\n {\"shortName\": \"x\"}\n]"}}, true,
       "[\n {\"shortName\": \"x\"}\n]\n"},
      {"not JSON is still text", {{"stdout", "hello"}}, true, "hello\n"},
      {"engine failure", {{"exitCode", 1}, {"stderr", "no network\n"}}, false, "no network"},
  };
  for (const auto& c : cases) {
    IsolatedRoots roots;
    Scenario s(c.scenario);
    TestApp t;
    Reply r = t.call("list_voices");
    ASSERT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    // One column serves both outcomes: the expected value when the call succeeds, the expected
    // error when it fails.
    EXPECT_EQ(c.ok ? r.value.get<std::string>() : r.error, c.text) << c.name;
  }
}

// The front ends take the list from here: checked once, refused whole.
TEST(RefreshVoices, ChecksTheListAndRefusesItWhole) {
  // An entry that passes the check. The last case pairs it with one holding only shortName, and
  // the whole list must then be refused, not cut down to this entry.
  const std::string aria = R"({"name":"N","shortName":"en-US-AriaNeural","gender":"Female","locale":"en-US"})";
  struct Case {
    const char* name;
    std::string stdout_text;
    bool ok;
    std::string answer;  // the list's JSON, or the error
  };
  const Case cases[] = {
      {"a list of voices", "[" + aria + "]", true, "[" + aria + "]"},
      {"an empty list", "[]", true, "[]"},
      {"not JSON", "hello", false, "The voice list is not a JSON array."},
      {"not a list", R"({"voices":[]})", false, "The voice list is not a JSON array."},
      {"one bad entry", "[" + aria + R"(,{"shortName":"x"}])", false,
       "The voice list holds an entry that is not a voice."},
  };
  for (const auto& c : cases) {
    IsolatedRoots roots;
    Scenario s(json{{"stdout", c.stdout_text}});
    TestApp t;
    Reply r = t.call("refresh_voices");
    ASSERT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    // Both sides become json so that the two outcomes share one type. Comparing parsed values
    // ignores spacing and key order, and the expected answer is parsed only for accepted lists,
    // since an error message is not JSON.
    EXPECT_EQ(c.ok ? r.value : json(r.error), c.ok ? json::parse(c.answer) : json(c.answer)) << c.name;
  }
}

TEST(ListVoices, MissingEngine) {
  TestApp t;
  // Replacing the path before the call makes the launch itself fail, so no scenario is needed.
  t.app.engine = "/nonexistent/tts_engine";
  Reply r = t.call("list_voices");
  ASSERT_FALSE(r.ok);
  // rfind with position 0 is a "starts with" test; what follows the prefix is left open.
  EXPECT_EQ(r.error.rfind("failed to run tts_engine sidecar: ", 0), 0u) << r.error;
}

TEST(PreviewVoice, FileNameAndEngineArguments) {
  // The name is the cleaned voice, a dash, the text's hash in hex and ".mp3". Only the text is
  // hashed: "abc" gives ef09e0f4895a251d for three different voices here. The voice is cleaned for
  // the file name alone, and the engine still receives it as given.
  struct Case {
    const char* name;
    json args;
    std::string file;    // expected name in the preview folder
    std::string voice;   // what the engine receives
    std::string spoken;  // --text= value
  };
  const std::string def = "v-b04dc0c6ca5faec8.mp3";
  // What a request with a locale but no text speaks; "Aria" comes from the voice en-US-AriaNeural.
  // Its row below computes the file name with preview_file_name, so that row checks that name and
  // sentence agree, while the literal names in other rows check the hash itself.
  const std::string aria_sentence =
      "Hello, I am Aria from Narrafon TTS by Brightlark. This is a preview of how I sound \u2014 clear, "
      "natural, and expressive \u2014 ready to read your scripts, articles, and stories aloud in a smooth, "
      "lifelike voice.";
  const Case cases[] = {
      {"worked example", {{"shortName", "en-US-AriaNeural"}, {"text", "abc"}},
       "en-US-AriaNeural-ef09e0f4895a251d.mp3", "en-US-AriaNeural", "abc"},
      {"unsafe characters", {{"shortName", "a/b\\c:d*e?f\"g<h>i|j k.\xc3\xa9"}, {"text", "abc"}},
       "a_b_c_d_e_f_g_h_i_j k.\xc3\xa9-ef09e0f4895a251d.mp3",
       "a/b\\c:d*e?f\"g<h>i|j k.\xc3\xa9", "abc"},
      {"hash has no leading zeros", {{"shortName", "v"}, {"text", "t0"}},
       "v-225f4a14fe892bd.mp3", "v", "t0"},
      {"surrounding spaces count", {{"shortName", "v"}, {"text", " hi "}},
       "v-e69be4dc62e3bdd4.mp3", "v", " hi "},
      {"plain", {{"shortName", "v"}, {"text", "hi"}}, "v-ca23b62e9a832359.mp3", "v", "hi"},
      {"text absent", {{"shortName", "v"}}, def, "v", kDefaultText},
      {"text null", {{"shortName", "v"}, {"text", nullptr}}, def, "v", kDefaultText},
      {"text empty", {{"shortName", "v"}, {"text", ""}}, def, "v", kDefaultText},
      {"text blank", {{"shortName", "v"}, {"text", " \t\n\xe3\x80\x80"}}, def, "v", kDefaultText},
      {"empty voice", {{"shortName", ""}, {"text", "abc"}}, "-ef09e0f4895a251d.mp3", "", "abc"},
      {"locale: the sample sentence", {{"shortName", "en-US-AriaNeural"}, {"locale", "en-US"}},
       preview_file_name("en-US-AriaNeural", aria_sentence), "en-US-AriaNeural", aria_sentence},
      {"a text wins over the locale", {{"shortName", "v"}, {"text", "hi"}, {"locale", "en-US"}},
       "v-ca23b62e9a832359.mp3", "v", "hi"},
  };
  for (const auto& c : cases) {
    // New roots for each case keep the preview folder empty at the start, so the name check sees
    // only this case's file and no earlier preview can answer in the engine's place.
    IsolatedRoots roots;
    TempDir tmp;
    Scenario s(json{{"recordFile", (tmp.path / "record").string()}});
    TestApp t;
    Reply r = t.call("preview_voice", c.args);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    const fs::path previews = roots.data / "previews";
    // Comparing the whole listing also shows that no second file is left beside the preview.
    EXPECT_EQ(names_in(previews), std::vector<std::string>{c.file}) << c.name;
    auto recorded = runs(tmp.path / "record");
    ASSERT_EQ(recorded.size(), 1u) << c.name;
    // The engine is handed the final cache path, not a temporary one, which is why a failed run
    // has to be cleaned up afterwards.
    EXPECT_EQ(recorded[0], preview_args(c.voice, c.spoken, previews / c.file)) << c.name;
  }
}

TEST(PreviewVoice, SecondCallIsServedFromCache) {
  IsolatedRoots roots;
  TempDir tmp;
  // Thirteen bytes make four full groups of three and one byte over, hence 20 base64 characters
  // ending in "==".
  write_file(tmp.path / "audio", "hello world!!");
  Scenario s(json{{"recordFile", (tmp.path / "record").string()},
              {"outFromFile", (tmp.path / "audio").string()}});
  TestApp t;
  const json args = {{"shortName", "en-US-AriaNeural"}, {"text", "abc"}};
  Reply first = t.call("preview_voice", args);
  Reply second = t.call("preview_voice", args);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(first.value, "aGVsbG8gd29ybGQhIQ==");
  EXPECT_EQ(second.value, first.value);
  // Equal replies alone would prove nothing, as a second run would produce the same audio; the run
  // count shows that the file was reused.
  EXPECT_EQ(runs(tmp.path / "record").size(), 1u);

  // Another voice or another text is another file and another run.
  ASSERT_TRUE(t.call("preview_voice", {{"shortName", "en-GB-RyanNeural"}, {"text", "abc"}}).ok);
  ASSERT_TRUE(t.call("preview_voice", {{"shortName", "en-US-AriaNeural"}, {"text", "abd"}}).ok);
  EXPECT_EQ(runs(tmp.path / "record").size(), 3u);
  EXPECT_EQ(names_in(roots.data / "previews").size(), 3u);
}

TEST(PreviewVoice, CachedBytesAsBase64) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  // 196613 bytes leave a remainder of 2 when divided by 3, so the encoded text ends in one "=".
  std::string large(3 * 65536 + 5, '\0');  // crosses the encoder's block size
  // The pattern repeats every 251 bytes, which does not line up with blocks sized in powers of
  // two, so a lost, doubled or swapped block would show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);

  struct Case {
    std::string bytes;
    std::optional<std::string> base64;  // none: check by decoding
  };
  // An empty cached file is still a hit and gives an empty string. The bytes fb ff fe encode to
  // "+//+", which pins the standard alphabet rather than the URL one.
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"\xfb\xff\xfe", "+//+"}, {all_bytes, std::nullopt}, {large, std::nullopt},
  };
  for (const auto& c : cases) {
    IsolatedRoots roots;
    TempDir tmp;
    Scenario s(json{{"recordFile", (tmp.path / "record").string()}});
    // Placed under the name the command works out for voice "v" and text "abc", so the request
    // below must keep exactly these two values to hit it.
    write_file(roots.data / "previews" / "v-ef09e0f4895a251d.mp3", c.bytes);
    TestApp t;
    Reply r = t.call("preview_voice", {{"shortName", "v"}, {"text", "abc"}});
    ASSERT_TRUE(r.ok) << r.error;
    // The fake creates the record file on its first run, so its absence means that no engine was
    // started.
    EXPECT_FALSE(fs::exists(tmp.path / "record")) << "engine ran on a cache hit";
    const std::string text = r.value.get<std::string>();
    if (c.base64) {
      EXPECT_EQ(text, *c.base64);
      continue;
    }
    // Long inputs: one unbroken line that decodes back to the same bytes.
    ASSERT_EQ(text.size(), (c.bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    std::string decoded(text.size(), '\0');
    // EVP_DecodeBlock counts padding as decoded zero bytes and returns a multiple of three: 344
    // characters yield 258 bytes, of which the two for "==" are cut off below to leave 256. The
    // buffer is as long as the text, which is more than the decoded data needs.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    ASSERT_GE(n, 0);
    const auto padding = text.size() - 1 - text.find_last_not_of('=');
    decoded.resize(static_cast<std::size_t>(n) - padding);
    EXPECT_EQ(decoded, c.bytes);
  }
}

TEST(PreviewVoice, FailedRunLeavesNothingToReuse) {
  IsolatedRoots roots;
  TempDir tmp;
  const json args = {{"shortName", "v"}, {"text", "abc"}};
  {
    // The engine writes part of a file, then fails.
    Scenario s(json{{"exitCode", 1}, {"stderr", "  connection reset \n"}, {"outFrames", 2}});
    TestApp t;
    Reply r = t.call("preview_voice", args);
    ASSERT_FALSE(r.ok);
    // Blanks are trimmed from both ends of the engine's stderr, not just the newline.
    EXPECT_EQ(r.error, "connection reset");
    // The two frames were written to the cache path itself. Left there, they would be found by the
    // next call and played as a finished preview.
    EXPECT_TRUE(names_in(roots.data / "previews").empty());
  }
  // The roots stay the same as in the failed attempt, so this call looks in the same folder. Only
  // this scenario has a record file, so the count below leaves out the failed run.
  Scenario s(json{{"recordFile", (tmp.path / "record").string()}});
  TestApp t;
  EXPECT_TRUE(t.call("preview_voice", args).ok);
  EXPECT_EQ(runs(tmp.path / "record").size(), 1u) << "the retry must run the engine";
}

TEST(PreviewVoice, Failures) {
  {
    IsolatedRoots roots;
    // The engine exits with success but writes no file, so the error comes from reading the
    // preview and not from the exit status.
    Scenario s(json{{"writeOut", false}});
    TestApp t;
    Reply r = t.call("preview_voice", {{"shortName", "v"}, {"text", "abc"}});
    EXPECT_EQ(r.error, "failed to read preview file: No such file or directory (os error 2)");
  }
  {
    IsolatedRoots roots;
    // The data root is itself a regular file, so no "previews" folder can be created under it.
    write_file(roots.data, "a file where the data root should be");
    TestApp t;
    Reply r = t.call("preview_voice", {{"shortName", "v"}});
    EXPECT_EQ(r.error.rfind("failed to create cache dir: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("(os error "), std::string::npos) << r.error;
  }
  {
    TestApp t;
    // The key has to be present, though an empty string is accepted, as the "empty voice" case
    // above shows.
    Reply r = t.call("preview_voice", {{"text", "abc"}});
    EXPECT_EQ(r.error,
              "invalid args `shortName` for command `preview_voice`: command "
              "preview_voice missing required key shortName");
  }
}

// A preview the offline voice spoke in an online voice's place must not be
// played as that voice once the service answers again, and choosing the
// offline voices must neither play nor overwrite the online one.
TEST(PreviewVoice, OfflineRenditionsAreKeptApart) {
  IsolatedRoots roots;
  TempDir tmp;
  const json args = {{"shortName", "en-US-AriaNeural"}, {"text", "abc"}};
  const fs::path previews = roots.data / "previews";
  const fs::path online = previews / "en-US-AriaNeural-ef09e0f4895a251d.mp3";
  // Same voice and same hash; only ".offline" before the extension separates the two renditions.
  const fs::path offline = previews / "en-US-AriaNeural-ef09e0f4895a251d.offline.mp3";
  const fs::path record = tmp.path / "record";
  // Two sources with different content let the replies show which rendition was played.
  write_file(tmp.path / "robot", "espeak");
  write_file(tmp.path / "neural", "neural");
  {
    // Automatic source, service unreachable: the engine falls back.
    Scenario s(json{{"recordFile", record.string()}, {"outFromFile", (tmp.path / "robot").string()},
                    {"stdout", "offline voice en-us, rate 175\n"}});
    TestApp t;
    // The fake's "offline voice ..." line on stdout marks this run as a fallback; the next
    // scenario prints none, and its audio is kept under the online name.
    ASSERT_TRUE(t.call("preview_voice", args).ok);
    EXPECT_EQ(names_in(previews), std::vector<std::string>{offline.filename()});
    // The lookup does return the offline file while it is the only one, although preview_voice
    // runs the engine again rather than settle for it.
    EXPECT_EQ(cached_preview_file(previews, args), offline);
    ASSERT_TRUE(t.call("preview_voice", args).ok);
    EXPECT_EQ(runs(record).size(), 2u) << "an offline rendition is no answer for the online voice";
  }
  {
    // The service is back: the online voice is heard and cached.
    Scenario s(json{{"recordFile", record.string()}, {"outFromFile", (tmp.path / "neural").string()}});
    TestApp t;
    Reply r = t.call("preview_voice", args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "bmV1cmFs");  // "neural"
    EXPECT_EQ(slurp(online), "neural");
    // Both renditions exist by now, and the online one is preferred until the settings choose the
    // offline source.
    EXPECT_EQ(cached_preview_file(previews, args), online);
    ASSERT_TRUE(t.call("preview_voice", args).ok);
    // One run for the first call in this block and none for the second.
    EXPECT_EQ(runs(record).size(), 3u);
  }
  {
    // The offline voices chosen: their own rendition, from the cache.
    write_file(roots.data / "engine.json", R"({"voiceSource":"offline"})");
    // This engine would speak "neural", so an "espeak" reply can only come from the cached offline
    // file.
    Scenario s(json{{"recordFile", record.string()}, {"outFromFile", (tmp.path / "neural").string()}});
    TestApp t;
    Reply r = t.call("preview_voice", args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "ZXNwZWFr");  // "espeak"
    EXPECT_EQ(runs(record).size(), 3u);
    EXPECT_EQ(cached_preview_file(previews, args), offline);
    // With its own rendition gone, the offline source must run the engine even though the online
    // file is still there.
    fs::remove(offline);
    ASSERT_TRUE(t.call("preview_voice", args).ok);
    ASSERT_EQ(runs(record).size(), 4u);
    // With the source fixed to offline, the engine is pointed straight at the offline name, so the
    // online file is not written over.
    EXPECT_EQ(runs(record).back()[3], "--out=" + offline.string());
    EXPECT_EQ(slurp(online), "neural");
  }
}
