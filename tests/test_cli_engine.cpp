// narrafon-cli with the real offline engine, end to end: a voice-over and a
// podcast, each interrupted with SIGINT and resumed, give files identical to
// the ones made without interruption.
#include <signal.h>

#include <regex>

#include <gtest/gtest.h>

#include "cli_process.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::IsolatedRoots;
using narrafon::test::slurp;
using narrafon::test::TempDir;
using narrafon::test::write_file;
namespace fs = std::filesystem;
namespace cli_test = narrafon::test::cli;

namespace {

fs::path program() { return test::build_dir() / "narrafon-cli"; }

// The offline voices speak here; the online ones have their own tests
// against a stand-in service, and no test reaches the real one.
[[maybe_unused]] const int kOfflineOnly = setenv("NARRAFON_VOICE_SOURCE", "offline", 1);

std::string resume_dir(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("--resume (\\S+)"))) return "";
  return m[1].str();
}

// Runs `args` twice: once whole into `whole`, once interrupted with SIGINT
// after the first piece and resumed into `resumed`.
void whole_and_resumed(std::vector<std::string> args, const fs::path& cwd, const std::string& first,
                       const fs::path& output, std::string& whole, std::string& resumed) {
  auto r = cli_test::run(program(), args, "", cwd);
  ASSERT_EQ(r.code, 0) << r.err;
  whole = slurp(output);
  fs::remove(output);

  // The whole run speaks several pieces at once; the interrupted one one at
  // a time, so the signal lands while pieces are left.
  std::vector<std::string> one_at_a_time = args;
  one_at_a_time.insert(one_at_a_time.end(), {"--jobs", "1"});
  cli_test::Process p(program(), one_at_a_time, cwd);
  ASSERT_TRUE(p.wait_for_err(first));
  p.signal(SIGINT);
  r = p.finish();
  ASSERT_EQ(r.code, 130) << r.err;
  EXPECT_FALSE(fs::exists(output));
  const std::string dir = resume_dir(r.err);
  ASSERT_FALSE(dir.empty()) << r.err;
  auto again = cli_test::run(program(), {args[0], "--resume", dir}, "", cwd);
  ASSERT_EQ(again.code, 0) << again.err;
  resumed = slurp(output);
}

TEST(CliWithEngine, VoiceoverInterruptedAndResumedIsIdentical) {
  IsolatedRoots roots;
  TempDir work;
  std::string script;
  for (int i = 0; i < 6; ++i)
    script += "Paragraph " + std::to_string(i + 1) +
              ". The morning train left the station a few minutes late, carrying commuters who had "
              "long stopped noticing the river below. She opened the notebook, read the last line "
              "twice, and decided that the story needed a different ending. Engineers measured every "
              "joint of the old bridge before the city agreed to let trucks cross it again.\n\n";
  write_file(work.path / "story.txt", script);
  std::string whole, resumed;
  whole_and_resumed({"voiceover", "story.txt", "--force"}, work.path, "chunk 1/", work.path / "story.mp3",
                    whole, resumed);
  ASSERT_GT(whole.size(), 10000u);
  EXPECT_TRUE(whole == resumed) << whole.size() << " vs " << resumed.size();
  EXPECT_FALSE(slurp(work.path / "story.srt").empty());
  EXPECT_EQ(slurp(work.path / "story.vtt").rfind("WEBVTT\n\n", 0), 0u);
}

TEST(CliWithEngine, PodcastInterruptedAndResumedIsIdentical) {
  IsolatedRoots roots;
  TempDir work;
  write_file(work.path / "talk.txt",
             "Alice: Welcome to the show! Today we're talking about voices.\n"
             "Bob: Thanks for having me. It's a fascinating topic.\n"
             "Alice: Let's dive right in, then. Where did it all start?\n"
             "Bob: With a very patient machine and a very long list of words.\n"
             "Alice: That is all for today.\n");
  std::string whole, resumed;
  whole_and_resumed({"podcast", "talk.txt", "--cast", "Alice=en-US-AvaNeural,Bob=en-GB-RyanNeural", "--force"},
                    work.path, "line 1/", work.path / "talk.mp3", whole, resumed);
  ASSERT_GT(whole.size(), 10000u);
  EXPECT_TRUE(whole == resumed) << whole.size() << " vs " << resumed.size();
}

// The README's three examples, pasted as written into a shell in a fresh
// folder where build/ is the build folder.
TEST(CliWithEngine, ReadmeExamplesWorkAsWritten) {
  IsolatedRoots roots;
  TempDir work;
  fs::create_directory_symlink(test::build_dir(), work.path / "build");
  const std::string readme = slurp(test::source_dir() / "README.md");
  const auto begin = readme.find("## Command line");
  ASSERT_NE(begin, std::string::npos);
  const std::string section = readme.substr(begin, readme.find("| command |", begin) - begin);
  // Indented lines are the examples; a blank line ends one.
  std::vector<std::string> examples;
  std::string current;
  std::size_t start = 0;
  while (start < section.size()) {
    std::size_t end = section.find('\n', start);
    if (end == std::string::npos) end = section.size();
    const std::string line = section.substr(start, end - start);
    start = end + 1;
    if (line.rfind("    ", 0) == 0) {
      current += line.substr(4) + "\n";
    } else if (!current.empty()) {
      examples.push_back(current);
      current.clear();
    }
  }
  ASSERT_EQ(examples.size(), 3u);
  for (const auto& example : examples) {
    auto r = cli_test::run("/bin/sh", {"-c", example}, "", work.path);
    EXPECT_EQ(r.code, 0) << example << r.err;
  }
  for (const char* made : {"hello.mp3", "hello.srt", "hello.vtt", "show.mp3"})
    EXPECT_TRUE(fs::exists(work.path / made)) << made;
}

// The summary says who spoke: here the offline voices, whatever the
// voices' names. Text the offline voice cannot read is refused before any
// job starts, with the core's words.
TEST(CliWithEngine, SummariesNameTheOfflineVoicesAndUnreadableTextIsRefused) {
  IsolatedRoots roots;
  TempDir work;
  const std::string offline = "; spoken with the built-in offline voices";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string last;  // the end of standard error's last line
  } cases[] = {
      {{"voiceover", "--text", "こんにちは、げんきですか。", "-v", "ja-JP-NanamiNeural", "-o", "ja.mp3"}, "", 0, offline},
      {{"podcast", "-", "--cast", "A=en-US-AriaNeural,B=de-DE-KatjaNeural", "-o", "show.mp3"},
       "A: Hello there.\nB: Guten Tag.\n", 0, offline},
      {{"voiceover", "--text", "今日は良い天気です。", "-v", "ja-JP-NanamiNeural", "-o", "kanji.mp3"}, "", 2,
       "Nanami (Japanese) speaks only online for this text: the offline voice cannot read kanji, and "
       "NARRAFON_VOICE_SOURCE is set to offline. Choose another voice, or set it to auto."},
  };
  for (const auto& c : cases) {
    const auto r = cli_test::run(program(), c.args, c.input, work.path);
    EXPECT_EQ(r.code, c.code) << c.args[0] << r.err;
    std::string err = r.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    const std::string last = err.substr(err.rfind('\n') + 1);
    EXPECT_TRUE(last.size() >= c.last.size() && last.compare(last.size() - c.last.size(), c.last.size(), c.last) == 0)
        << last;
  }
  EXPECT_FALSE(fs::exists(work.path / "kanji.mp3"));
}

}  // namespace
