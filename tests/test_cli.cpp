// narrafon-cli's commands for people, run as processes against the fake
// engine: what they write, what they refuse, progress, interrupt and resume,
// and that a voice-over or podcast is byte for byte what the page's sequence
// of core commands makes from the same input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "voices/samples.hpp"
#include "base/utf8.hpp"
#include "cli/files.hpp"
#include "cli_process.hpp"
#include "document_fixtures.hpp"
#include "script/chunking.hpp"
#include "commands/voices.hpp"
#include "script/lexicon.hpp"
#include "support.hpp"

using namespace narrafon;
using narrafon::test::IsolatedRoots;
using narrafon::test::Scenario;
using narrafon::test::slurp;
using narrafon::test::TempDir;
using narrafon::test::TestApp;
using narrafon::test::write_file;
namespace fs = std::filesystem;
namespace cli_test = narrafon::test::cli;

namespace {

// A copy of narrafon-cli whose neighbouring tts_engine is the fake engine.
class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bin_ = new TempDir;
    fs::copy_file(test::build_dir() / "narrafon-cli", bin_->path / "narrafon-cli");
    fs::create_symlink(test::fake_engine(), bin_->path / "tts_engine");
  }
  static void TearDownTestSuite() {
    delete bin_;
    bin_ = nullptr;
  }
  cli_test::Result cli(std::vector<std::string> args, const std::string& input = "") {
    return cli_test::run(bin_->path / "narrafon-cli", std::move(args), input, work.path);
  }
  fs::path at(const std::string& name) const { return work.path / name; }

  static TempDir* bin_;
  IsolatedRoots roots;
  TempDir work;
};
TempDir* CliTest::bin_ = nullptr;

std::vector<json> engine_runs(const fs::path& record) {
  std::vector<json> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// Sentences enough for `chunks` chunks of the 400-character packing.
std::string script_of(int chunks) {
  std::string s;
  for (int i = 0; i < chunks; ++i) {
    for (int k = 0; k < 4; ++k)
      s += "Sentence " + std::to_string(i) + "-" + std::to_string(k) +
           " carries enough words to fill a fair share of one chunk of text here. ";
    s += "\n\n";
  }
  return s;
}

bool tagged(const std::string& mp3) { return mp3.compare(0, 3, "ID3") == 0; }

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The job folder named in a printed resume command.
std::string resume_dir(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("--resume (\\S+)"))) return "";
  return m[1].str();
}

// What the Studio page's sequence of commands makes from this script.
struct StudioFiles {
  std::string mp3, srt, vtt;
};
StudioFiles studio_make(const std::string& script, const fs::path& folder) {
  TestApp t;
  Reply chunks = t.call("chunk_text", {{"script", script}});
  Reply gen = t.call("generate_audio", {{"chunks", chunks.value}, {"voice", "en-US-AriaNeural"},
                                        {"rate", "+0%"}, {"pitch", "+0Hz"}, {"volume", "+0%"},
                                        {"jobDir", nullptr}});
  const json& r = gen.value;
  EXPECT_TRUE(t.call("concat_audio", {{"chunkPaths", r["chunkPaths"]},
                                      {"outputPath", (folder / "studio.mp3").string()},
                                      {"cleanup", false}}).ok);
  for (const char* f : {"srt", "vtt"})
    EXPECT_TRUE(t.call("export_subtitles", {{"subPaths", r["subPaths"]}, {"chunkPaths", r["chunkPaths"]},
                                            {"format", f},
                                            {"outputPath", (folder / (std::string("studio.") + f)).string()}})
                    .ok);
  return {slurp(folder / "studio.mp3"), slurp(folder / "studio.srt"), slurp(folder / "studio.vtt")};
}

TEST_F(CliTest, VoiceoverWritesWhatTheStudioMakes) {
  Scenario scenario(json{{"outFrames", 7}});
  const std::string script = script_of(3);
  write_file(at("chapter.txt"), script);
  auto r = cli({"voiceover", "chapter.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Not a terminal: plain lines, then one summary line.
  EXPECT_NE(r.err.find("chunk 1/3\nchunk 2/3\nchunk 3/3\n"), std::string::npos) << r.err;
  EXPECT_NE(last_line(r.err).find("Wrote " + at("chapter.mp3").string() + " (0:00.5, 4.2 kB); subtitles " +
                                  at("chapter.srt").string() + ", " + at("chapter.vtt").string()),
            std::string::npos)
      << r.err;

  StudioFiles studio = studio_make(script, work.path);
  // The same frames; the command line's file has the tag in front.
  EXPECT_TRUE(tagged(slurp(at("chapter.mp3"))));
  EXPECT_EQ(test::audio_after_tag(slurp(at("chapter.mp3"))), studio.mp3);
  EXPECT_EQ(slurp(at("chapter.srt")), studio.srt);
  EXPECT_EQ(slurp(at("chapter.vtt")), studio.vtt);
  EXPECT_EQ(slurp(at("chapter.txt")), script);
  // Chunks cleaned up: no job folder left behind by the command line
  // (the Studio sequence above left its own).
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(roots.cache / "jobs"))
    folders += fs::exists(e.path() / "job.json");
  EXPECT_EQ(folders, 0u);
  // No temporary names left in the output folder.
  for (const auto& e : fs::directory_iterator(work.path))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(CliTest, VoiceoverOptionsReachTheEngine) {
  Scenario scenario(json{{"recordFile", (work.path / "runs.jsonl").string()}});
  auto r = cli({"voiceover", "--text", "Hello there.", "-v", "en-GB-RyanNeural", "--rate", "25%",
                "--pitch=-5Hz", "--volume", "+0%", "-o", "out/x.mp3", "--srt", "--keep-chunks", "-q"});
  EXPECT_EQ(r.code, 2) << r.err;  // the folder "out" does not exist
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  fs::remove(work.path / "runs.jsonl");  // the refused run's catalogue lookup
  fs::create_directory(at("out"));
  r = cli({"voiceover", "--text", "Hello there.", "-v", "en-GB-RyanNeural", "--rate", "25%",
           "--pitch=-5Hz", "--volume", "+0%", "-o", "out/x.mp3", "--srt", "--keep-chunks", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // quiet
  EXPECT_TRUE(fs::exists(at("out/x.mp3")));
  EXPECT_TRUE(fs::exists(at("out/x.srt")));
  EXPECT_FALSE(fs::exists(at("out/x.vtt")));  // only the subtitles asked for
  auto runs = engine_runs(work.path / "runs.jsonl");
  ASSERT_EQ(runs.size(), 2u);  // the catalogue, then the one chunk
  EXPECT_EQ(runs[0], json({"list-voices"}));
  EXPECT_EQ(runs[1][1], "--voice=en-GB-RyanNeural");
  EXPECT_EQ(runs[1][2], "--text=Hello there.");
  EXPECT_EQ(runs[1][4], "--rate=+25%");
  EXPECT_EQ(runs[1][5], "--pitch=-5Hz");
  EXPECT_EQ(runs[1][6], "--volume=+0%");
  // --keep-chunks: the job folder stays with its chunk; the record goes
  // with the finished job, which is nothing to resume.
  const std::string chunk = runs[1][3].get<std::string>().substr(6);
  EXPECT_TRUE(fs::exists(chunk));
  EXPECT_FALSE(fs::exists(fs::path(chunk).parent_path() / "job.json"));

  // Standard input: the script from the pipe, the output voiceover.mp3.
  r = cli({"voiceover", "-", "--no-subs"}, "\xEF\xBB\xBFPiped script.");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(at("voiceover.mp3")));
  EXPECT_FALSE(fs::exists(at("voiceover.srt")));
  runs = engine_runs(work.path / "runs.jsonl");
  EXPECT_EQ(runs.back()[2], "--text=Piped script.");  // byte-order mark dropped
}

// The stored dictionary is used unless turned off; --lexicon adds a file's
// entries for one run, whichever way the stored one is set.
TEST_F(CliTest, TheDictionaryIsUsedUnlessTurnedOffAndAFileAddsToIt) {
  Scenario scenario(json{{"recordFile", (work.path / "runs.jsonl").string()}});
  LexiconEntry doctor;
  doctor.written = "Dr.";
  doctor.said = "Doctor";
  ASSERT_EQ(write_lexicon(roots.data / "lexicon.json", {doctor}), "");
  write_file(at("extra.txt"), "# brands\nNginx = engine x\n");
  write_file(at("extra.pls"),
             "<?xml version=\"1.0\"?><lexicon version=\"1.0\" xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" "
             "alphabet=\"ipa\" xml:lang=\"en-US\"><lexeme><grapheme>Nginx</grapheme><alias>N jinx</alias></lexeme></lexicon>");
  const struct {
    std::vector<std::string> options;
    std::string sent;
  } cases[] = {
      {{}, "Doctor Who runs Nginx."},
      {{"--no-lexicon"}, "Dr. Who runs Nginx."},
      {{"--lexicon", "extra.txt"}, "Doctor Who runs engine x."},
      {{"--no-lexicon", "--lexicon=extra.pls"}, "Dr. Who runs N jinx."},
  };
  for (const auto& c : cases) {
    fs::remove(work.path / "runs.jsonl");
    std::vector<std::string> args = {"voiceover", "--text", "Dr. Who runs Nginx.", "--force", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = cli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto runs = engine_runs(work.path / "runs.jsonl");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back()[2], "--text=" + c.sent) << c.options.size();
  }
  const struct {
    std::vector<std::string> options;
    std::string message;
  } refused[] = {
      {{"--lexicon", "missing.txt"}, "--lexicon missing.txt"},
      {{"--paragraph-pause", "61"}, "--paragraph-pause takes seconds from 0 to 60"},
      {{"--paragraph-pause", "two"}, "--paragraph-pause takes seconds from 0 to 60"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"voiceover", "--text", "Hello.", "--force", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = cli(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A paragraph pause from the command line: two chunks with silence.
  fs::remove(work.path / "runs.jsonl");
  auto r = cli({"voiceover", "--text", "One.\n\nTwo.", "--paragraph-pause", "1.5", "--force", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(engine_runs(work.path / "runs.jsonl").size(), 3u);  // the catalogue, then two chunks
  // The silence files went with the chunks: no job folder is left.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(roots.cache / "jobs") || fs::is_empty(roots.cache / "jobs", ec));
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int code;
  std::string message;
};

// `call` with a long script on standard input: the answer is what the
// general serialiser writes, whole, and a standard output that cannot take
// it is a failure, not a success.
TEST_F(CliTest, CallAnswersWholeAndReportsAFailedWrite) {
  std::string script;
  while (script.size() < 3 * 1000 * 1000)
    script += "Dr. Smith said \"hi\".\n\tCaf\u00e9 \u4eca\u5929\u3002 \U0001F600 fine. ";
  const std::string input = json{{"script", script}}.dump();
  auto r = cli({"call", "chunk_text", "-"}, input);
  ASSERT_EQ(r.code, 0) << r.err;
  json expected = json::array();
  for (auto& chunk : chunk_script(script)) expected.push_back(std::move(chunk));
  EXPECT_EQ(r.out, expected.dump() + "\n");

  const std::string command = (bin_->path / "narrafon-cli").string() +
                              " call chunk_text '{\"script\":\"Hi.\"}' >/dev/full 2>" +
                              at("err.txt").string();
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(slurp(at("err.txt")).find("cannot write the answer to standard output"),
            std::string::npos);
}

TEST_F(CliTest, BadInputIsRefusedWithoutWritingOutput) {
  Scenario scenario;
  write_file(at("s.txt"), "A script.");
  write_file(at("empty.txt"), "  \n\t ");
  write_file(at("latin1.txt"), "Caf\xE9 au lait.");
  write_file(at("taken.mp3"), "keep me");
  write_file(at("chat.txt"), "Alice: Hi.\nBob: Hello.\n");
  write_file(at("prose.txt"), "No speakers in this one.\nNone here either.");
  fs::create_directory(at("folder"));
  ASSERT_EQ(::mkfifo(at("pipe.txt").c_str(), 0600), 0);  // never opened: no writer would come
  write_file(at("nul.txt"), std::string("Fine.\nA \0 here.", 16));
  {
    std::ofstream big(at("big.txt"));
    big.seekp(100 * 1000 * 1000);
    big << ".";
  }
  const std::vector<BadCase> cases = {
      {"missing file", {"voiceover", "nope.txt"}, "", 2, "nope.txt: no such file."},
      {"folder as script", {"voiceover", "folder"}, "", 2, "folder is a folder, not a script file."},
      {"empty script", {"voiceover", "empty.txt"}, "", 2, "There is no text to generate."},
      {"100 MB script", {"voiceover", "big.txt"}, "", 2, "big.txt is larger than 10 MB"},
      {"invalid UTF-8", {"voiceover", "latin1.txt"}, "", 2, "byte 0xE9 at offset 3"},
      {"output folder missing", {"voiceover", "s.txt", "-o", "no/where.mp3"}, "", 2,
       "no does not exist."},
      {"output is the input", {"voiceover", "s.txt", "-o", "s.txt", "--force"}, "", 2,
       "is the input itself"},
      {"output exists", {"voiceover", "s.txt", "-o", "taken.mp3"}, "", 2,
       "taken.mp3 already exists; add --force to replace it."},
      {"unknown voice", {"voiceover", "s.txt", "-v", "en-US-Arya"}, "", 2,
       "Unknown voice \"en-US-Arya\". Closest: en-US-AriaNeural, "},
      {"bad rate", {"voiceover", "s.txt", "--rate", "fast"}, "", 2, "--rate takes a whole number"},
      {"rate out of range", {"voiceover", "s.txt", "--rate", "+101%"}, "", 2, "from -50% to +100%"},
      {"pitch unit", {"voiceover", "s.txt", "--pitch", "+5%"}, "", 2, "--pitch takes"},
      {"volume out of range", {"voiceover", "s.txt", "--volume", "-51%"}, "", 2, "--volume takes"},
      {"unknown loudness", {"voiceover", "s.txt", "--loudness", "loud"}, "", 2,
       "--loudness takes off, podcast, audiobook or broadcast (not \"loud\")."},
      {"podcast loudness in LUFS", {"podcast", "chat.txt", "--cast", "Alice=en-US-AvaNeural,Bob=en-GB-RyanNeural",
                                    "--loudness", "-16"}, "", 2, "--loudness takes off, podcast, audiobook or broadcast"},
      {"unknown option", {"voiceover", "s.txt", "--colour"}, "", 2, "Unknown option --colour"},
      {"no jobs", {"voiceover", "s.txt", "--jobs", "0"}, "", 2, "--jobs takes a whole number from 1 to 8 (not \"0\")."},
      {"too many jobs", {"voiceover", "s.txt", "--jobs", "9"}, "", 2, "--jobs takes a whole number from 1 to 8"},
      {"jobs not a number", {"voiceover", "s.txt", "--jobs", "2.5"}, "", 2, "--jobs takes a whole number from 1 to 8"},
      {"file and text", {"voiceover", "s.txt", "--text", "x"}, "", 2, "not both"},
      {"a FIFO as the script", {"voiceover", "pipe.txt"}, "", 2, "pipe.txt is not a regular file"},
      {"a NUL in the script", {"voiceover", "nul.txt"}, "", 2,
       "The script holds a NUL character at line 2, column 3; remove it and try again."},
      {"resume of no job", {"voiceover", "--resume", "folder"}, "", 2, "is not a voice-over job folder"},
      {"resume of nothing", {"voiceover", "--resume", "gone"}, "", 2, "gone: no such job folder."},
      {"podcast without lines", {"podcast", "prose.txt", "--cast", "A=en-US-AvaNeural"}, "", 2,
       "prose.txt: No speakers found. Use the format: Name: dialogue text"},
      {"podcast empty", {"podcast", "-", "--cast", "A=en-US-AvaNeural"}, " \n", 2,
       "Please paste your script first."},
      {"speaker without voice", {"podcast", "chat.txt", "--cast", "Alice=en-US-AvaNeural"}, "", 2,
       "No voice for Bob. The script's speakers are: Alice, Bob."},
      {"cast twice", {"podcast", "chat.txt", "--cast", "Alice=en-US-AvaNeural,Alice=en-GB-RyanNeural"}, "", 2,
       "Speaker Alice is given twice in --cast."},
      {"cast form", {"podcast", "chat.txt", "--cast", "Alice"}, "", 2, "--cast takes Name=VOICE pairs"},
      {"gap too long", {"podcast", "chat.txt", "--gap", "60001"}, "", 2, "--gap takes whole milliseconds from 0 to 60000"},
      {"gap negative", {"podcast", "chat.txt", "--gap", "-1"}, "", 2, "--gap takes whole milliseconds"},
      {"podcast jobs", {"podcast", "chat.txt", "--cast", "Alice=en-US-AvaNeural,Bob=en-GB-RyanNeural", "--jobs", "10"},
       "", 2, "--jobs takes a whole number from 1 to 8"},
      {"podcast no script", {"podcast"}, "", 2, "No script given"},
      {"preview unknown voice", {"preview", "xx-XX-Nobody"}, "", 2, "Unknown voice"},
      {"voices bad gender", {"voices", "--gender", "robot"}, "", 2, "--gender takes Female or Male"},
      {"unknown command", {"speak"}, "", 2, "Unknown command \"speak\"."},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_NE(last_line(r.err).find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
  // Nothing at any output path, no input changed, no temporary left.
  for (const char* out : {"s.mp3", "empty.mp3", "big.mp3", "latin1.mp3", "chat.mp3", "prose.mp3",
                          "voiceover.mp3", "podcast.mp3"})
    EXPECT_FALSE(fs::exists(at(out))) << out;
  EXPECT_EQ(slurp(at("s.txt")), "A script.");
  EXPECT_EQ(slurp(at("taken.mp3")), "keep me");
  for (const auto& e : fs::directory_iterator(work.path))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(CliTest, EngineFailureEndsWithTheCoresMessage) {
  Scenario scenario(json{{"failWhenTextContains", "Sentence 1-"}, {"failStderr", "no route to voice"}});
  write_file(at("s.txt"), script_of(3));
  // One chunk at a time, so the chunk after the failing one is never begun.
  auto r = cli({"voiceover", "s.txt", "--jobs", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(last_line(r.err), "Chunk 2 failed: no route to voice");
  EXPECT_NE(r.err.find("1 of 3 chunks are done and kept. Resume with:"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("s.mp3")));
  EXPECT_FALSE(fs::exists(at("s.srt")));
}

// Ctrl-C (SIGINT) or SIGTERM during a job: the chunk under way finishes,
// the job stops, the resume command is printed and exit is 130; resuming
// reuses every finished chunk and gives the same file as a run without
// interruption.
TEST_F(CliTest, InterruptThenResumeGivesTheSameFile) {
  const std::string script = script_of(5);
  write_file(at("s.txt"), script);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(at("s.mp3"));
    fs::remove(at("runs.jsonl"));
    Scenario scenario(json{{"delayMs", 150}, {"recordFile", (work.path / "runs.jsonl").string()}});
    // One chunk at a time, so the signal lands while chunks are left.
    cli_test::Process p(bin_->path / "narrafon-cli", {"voiceover", "s.txt", "--force", "--jobs", "1"}, work.path);
    ASSERT_TRUE(p.wait_for_err("chunk 2/5"));
    p.signal(sig);
    auto r = p.finish();
    ASSERT_EQ(r.code, 130) << r.err;
    EXPECT_FALSE(fs::exists(at("s.mp3")));
    const std::string dir = resume_dir(r.err);
    ASSERT_FALSE(dir.empty()) << r.err;
    const std::size_t done = engine_runs(work.path / "runs.jsonl").size() - 1;  // less list-voices
    EXPECT_GE(done, 2u);
    EXPECT_LT(done, 5u);

    // A different script cannot continue this job.
    write_file(at("other.txt"), "Something else entirely.");
    auto refused = cli({"voiceover", "--resume", dir, "other.txt"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("differs from the one job"), std::string::npos) << refused.err;

    auto resumed = cli({"voiceover", "--resume", dir});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(engine_runs(work.path / "runs.jsonl").size() - 1, 5u);  // only the missing chunks
    EXPECT_TRUE(tagged(slurp(at("s.mp3"))));
    EXPECT_EQ(test::audio_after_tag(slurp(at("s.mp3"))), studio_make(script, work.path).mp3);
    EXPECT_FALSE(fs::exists(dir));  // finished and cleaned up
  }
}

TEST_F(CliTest, PodcastWritesWhatThePodcastPageMakes) {
  Scenario scenario(json{{"recordFile", (work.path / "runs.jsonl").string()}});
  write_file(at("show.txt"), "Alice: Welcome!\r\nnot a line\nBob: Thanks: glad to be here.\n\nAlice: Bye.\n");
  // One line at a time: the engine runs below are read in order.
  auto r = cli({"podcast", "show.txt", "--cast", "Bob=en-GB-RyanNeural, Alice=en-US-AvaNeural", "--gap", "96",
                "--jobs", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("line 1/3\nline 2/3\nline 3/3\n"), std::string::npos) << r.err;
  auto runs = engine_runs(work.path / "runs.jsonl");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1][1], "--voice=en-US-AvaNeural");
  EXPECT_EQ(runs[2][1], "--voice=en-GB-RyanNeural");
  EXPECT_EQ(runs[2][2], "--text=Thanks: glad to be here.");

  TestApp t;
  json request = {{"name", "show"},
                  {"characters", {{{"name", "Alice"}, {"voiceId", "en-US-AvaNeural"}},
                                  {{"name", "Bob"}, {"voiceId", "en-GB-RyanNeural"}}}},
                  {"dialogues", {{{"characterIndex", 0u}, {"text", "Welcome!"}, {"speed", 1}},
                                 {{"characterIndex", 1u}, {"text", "Thanks: glad to be here."}, {"speed", 1}},
                                 {{"characterIndex", 0u}, {"text", "Bye."}, {"speed", 1}}}},
                  {"gapMs", 96u}};
  Reply page = t.call("generate_podcast", {{"request", request}});
  ASSERT_TRUE(page.ok) << page.error;
  EXPECT_TRUE(tagged(slurp(at("show.mp3"))));
  EXPECT_EQ(test::audio_after_tag(slurp(at("show.mp3"))), slurp(page.value["outputPath"].get<std::string>()));
  // Without its tag, the very file the page makes.
  auto plain = cli({"podcast", "show.txt", "--cast", "Bob=en-GB-RyanNeural, Alice=en-US-AvaNeural", "--gap", "96",
                    "--no-tags", "-o", "plain.mp3"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(slurp(at("plain.mp3")), slurp(page.value["outputPath"].get<std::string>()));
}

TEST_F(CliTest, PodcastInterruptThenResume) {
  write_file(at("show.txt"), "A: one.\nB: two.\nA: three.\nB: four.\nA: five.\n");
  // One line at a time, so the signal lands while lines are left.
  const std::vector<std::string> args = {"podcast", "show.txt", "--cast", "A=en-US-AvaNeural,B=en-GB-RyanNeural",
                                         "--jobs", "1"};
  {
    Scenario plain;
    ASSERT_EQ(cli(args).code, 0);
  }
  const std::string whole = slurp(at("show.mp3"));
  fs::remove(at("show.mp3"));
  Scenario scenario(json{{"delayMs", 150}, {"outFrames", 3}});
  cli_test::Process p(bin_->path / "narrafon-cli", args, work.path);
  ASSERT_TRUE(p.wait_for_err("line 2/5"));
  p.signal(SIGINT);
  auto r = p.finish();
  ASSERT_EQ(r.code, 130) << r.err;
  const std::string dir = resume_dir(r.err);
  ASSERT_FALSE(dir.empty()) << r.err;
  EXPECT_FALSE(fs::exists(at("show.mp3")));
  {
    Scenario plain;  // lines made now would differ (10 frames, not 3)
    auto resumed = cli({"podcast", "--resume", dir});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
  }
  // Lines finished before the interrupt were reused: they have 3 frames.
  EXPECT_NE(slurp(at("show.mp3")), whole);
  EXPECT_LT(slurp(at("show.mp3")).size(), whole.size());
}

TEST_F(CliTest, VoicesListsTheEnginesCatalogue) {
  {
    Scenario scenario;  // the fake engine knows no voices: the built-in list stands in
    auto r = cli({"voices", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 322);
    r = cli({"voices", "--language", "en-GB", "--gender", "male"});
    EXPECT_EQ(r.out,
              "SHORT NAME          NAME    GENDER  LANGUAGE  REGION\n"
              "en-GB-RyanNeural    Ryan    Male    English   United Kingdom\n"
              "en-GB-ThomasNeural  Thomas  Male    English   United Kingdom\n");
    r = cli({"voices", "--search", "MULTILINGUAL", "--language", "fr", "--json"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              R"j({"name":"Microsoft Server Speech Text to Speech Voice (fr-FR, RemyMultilingualNeural)",)j"
              R"j("shortName":"fr-FR-RemyMultilingualNeural","gender":"Male","locale":"fr-FR",)j"
              R"j("displayName":"Remy (Multilingual)","language":"French","region":"France"})j");
  }
  Scenario scenario(json{{"stdout", R"([{"name":"N","shortName":"de-AT-Test9Neural","gender":"Female","locale":"de-AT"}])"}});
  auto r = cli({"voices"});
  EXPECT_EQ(r.out,
            "SHORT NAME         NAME   GENDER  LANGUAGE  REGION\n"
            "de-AT-Test9Neural  Test9  Female  German    Austria\n");
}

TEST_F(CliTest, PreviewUsesThePagesSentenceAndCache) {
  Scenario scenario(json{{"recordFile", (work.path / "runs.jsonl").string()}});
  auto r = cli({"preview", "fr-FR-DeniseNeural"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string sentence = sample_sentence("fr-FR-DeniseNeural", "fr-FR");
  EXPECT_EQ(sentence.rfind("Bonjour, je suis Denise de Narrafon TTS by Brightlark.", 0), 0u);
  const fs::path cached = roots.data / "previews" / preview_file_name("fr-FR-DeniseNeural", sentence);
  EXPECT_EQ(r.out, cached.string() + "\n");
  EXPECT_TRUE(fs::exists(cached));
  EXPECT_EQ(engine_runs(work.path / "runs.jsonl").back()[2], "--text=" + sentence);

  r = cli({"preview", "fr-FR-DeniseNeural", "-o", "denise.mp3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(at("denise.mp3")), slurp(cached));
  EXPECT_EQ(engine_runs(work.path / "runs.jsonl").size(), 3u);  // the second came from the cache
  EXPECT_EQ(cli({"preview", "fr-FR-DeniseNeural", "-o", "denise.mp3"}).code, 2);  // exists

  // The cache is keyed by what the voice says: with a dictionary entry for a
  // word of the sentence, the file named is the one the engine wrote.
  ASSERT_EQ(cli({"lexicon", "add", "Narrafon", "Narra phone"}).code, 0);
  r = cli({"preview", "fr-FR-DeniseNeural", "-o", "denise2.mp3"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = cli({"preview", "fr-FR-DeniseNeural"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out, cached.string() + "\n");
  EXPECT_TRUE(fs::exists(r.out.substr(0, r.out.size() - 1))) << r.out;
  const auto runs = engine_runs(work.path / "runs.jsonl");
  EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const json& run) {
    return run.size() > 2 && run[2].get<std::string>().find("Narra phone") != std::string::npos;
  }));
}

TEST_F(CliTest, HelpForTheProgramAndEachCommand) {
  for (const char* command : {"voiceover", "podcast", "voices", "preview"}) {
    auto r = cli({command, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: narrafon-cli ") + command, 0), 0u) << r.out;
  }
  // Every option a command's help names is in the manual page too.
  std::string man = slurp(test::source_dir() / "man/narrafon-cli.1");
  for (std::size_t at = 0; (at = man.find("\\-", at)) != std::string::npos;) man.replace(at, 2, "-");
  for (const char* command : {"voiceover", "podcast", "voices", "preview"}) {
    const std::string help = cli({command, "--help"}).out;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
      EXPECT_NE(man.find(it->str()), std::string::npos) << command << " " << it->str();
  }
  auto r = cli({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("voiceover [FILE|-]"), std::string::npos);
  r = cli({});
  EXPECT_EQ(r.code, 2);
}

TEST(ScriptInput, Utf8CheckNamesTheFirstBadByte) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"plain", std::string::npos},
      {"caf\xC3\xA9", std::string::npos},
      {"\xF0\x9F\x98\x80 ok", std::string::npos},
      {"ab\xFF", 2},
      {"\xC3", 0},                 // cut short
      {"\xC0\xAF", 0},             // overlong
      {"x\xED\xA0\x80", 1},        // a surrogate
      {"\xF4\x90\x80\x80", 0},     // beyond U+10FFFF
  };
  for (const auto& [text, offset] : cases) EXPECT_EQ(invalid_utf8_offset(text), offset) << text;
}

}  // namespace

// A termination request while the script is still being read from a pipe
// that never ends: nothing has started, so the program ends at once.
TEST_F(CliTest, TerminationWhileReadingTheScriptEndsTheProgram) {
  Scenario scenario;
  const fs::path fifo = at("endless");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing and never written: the reader waits for ever.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string command =
      "exec '" + (bin_->path / "narrafon-cli").string() + "' voiceover - -q < '" + fifo.string() + "'";
  cli_test::Process p("/bin/sh", {"-c", command}, work.path);
  // Once the program has taken over the stop signals it is waiting on the pipe.
  auto takes_signals = [&] {
    std::ifstream status("/proc/" + std::to_string(p.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return 0ULL;
  };
  for (int i = 0; i < 6000 && !takes_signals(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(takes_signals());
  p.signal(SIGTERM);
  auto r = p.finish();
  ::close(writer);
  EXPECT_EQ(r.code, 130) << r.err;
}

// A book spoken from the command line: its chapters as "chapters" lists
// them, a choice of them, and the tag's options, each read back by ffprobe.
TEST_F(CliTest, VoiceoverSpeaksABooksChapters) {
  Scenario scenario(json{{"distinctOut", true}, {"recordFile", (work.path / "runs.jsonl").string()}});
  fixtures::make_zip(at("doors.epub"), fixtures::epub3());
  auto listed = cli({"chapters", "doors.epub"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("2  The Third Door"), std::string::npos) << listed.out;

  auto r = cli({"voiceover", "doors.epub", "--chapters", "1,3", "--author", "Someone Else", "--jobs", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(last_line(r.err).find("; 2 chapters"), std::string::npos) << r.err;
  // Chapter 2 was not spoken.
  for (const auto& run : engine_runs(work.path / "runs.jsonl"))
    for (const auto& a : run) EXPECT_EQ(a.get<std::string>().find("third door"), std::string::npos) << run;
  ASSERT_TRUE(fs::exists("/usr/bin/ffprobe"));
  cli_test::Result probe = cli_test::run("/usr/bin/ffprobe", {"-v", "error", "-show_chapters", "-show_format", "-show_streams",
                                                              "-of", "json", at("doors.mp3").string()},
                                         "", work.path);
  ASSERT_EQ(probe.code, 0) << probe.err;
  const json probed = json::parse(probe.out);
  EXPECT_EQ(probed["format"]["tags"]["title"], "The Three Doors");
  EXPECT_EQ(probed["format"]["tags"]["artist"], "Someone Else");
  EXPECT_EQ(probed["format"]["tags"]["language"], "eng");
  ASSERT_EQ(probed["chapters"].size(), 2u) << probe.out;
  EXPECT_EQ(probed["chapters"][0]["tags"]["title"], "The Second Door");
  EXPECT_EQ(probed["chapters"][1]["tags"]["title"], "The First Door");
  EXPECT_EQ(probed["streams"].size(), 2u);  // the audio and the book's cover

  // One file per chapter beside the output, and no tag at all when asked.
  auto split = cli({"voiceover", "doors.epub", "-o", "plain.mp3", "--split-chapters", "--no-tags", "--no-subs"});
  ASSERT_EQ(split.code, 0) << split.err;
  EXPECT_FALSE(tagged(slurp(at("plain.mp3"))));
  EXPECT_LT(test::audio_after_tag(slurp(at("doors.mp3"))).size(), slurp(at("plain.mp3")).size());
  std::string parts;
  for (const char* name : {"plain - 01 - The Second Door.mp3", "plain - 02 - The Third Door.mp3",
                           "plain - 03 - The First Door.mp3"}) {
    EXPECT_FALSE(tagged(slurp(at(name)))) << name;
    parts += slurp(at(name));
  }
  EXPECT_EQ(parts, slurp(at("plain.mp3")));
  EXPECT_NE(slurp(at("plain.m3u")).find("plain - 03 - The First Door.mp3\n"), std::string::npos);

  // "# " lines start chapters when asked, in a text script and in Markdown.
  write_file(at("notes.txt"), "# One\nFirst words.\n# Two\nMore words.\n");
  write_file(at("notes.md"), "# One\n\nFirst words.\n\n# Two\n\nMore words.\n");
  for (const char* file : {"notes.txt", "notes.md"}) {
    for (const bool marks : {false, true}) {
      std::vector<std::string> args = {"voiceover", file, "--no-subs", "--force"};
      if (marks) args.push_back("--chapter-marks");
      auto notes = cli(args);
      ASSERT_EQ(notes.code, 0) << notes.err;
      EXPECT_EQ(last_line(notes.err).find("; 2 chapters") != std::string::npos, marks) << file << notes.err;
    }
  }
}

TEST_F(CliTest, BadBookOptionsAreRefusedWithoutWritingOutput) {
  Scenario scenario(json{{"recordFile", (work.path / "runs.jsonl").string()}});
  fixtures::make_zip(at("doors.epub"), fixtures::epub3());
  write_file(at("s.txt"), "A script.");
  write_file(at("cover.jpg"), "not an image at all");
  const std::vector<BadCase> cases = {
      {"chapter past the end", {"voiceover", "doors.epub", "--chapters", "2-4"}, "", 2,
       "--chapters \"2-4\": the book has 3 chapters."},
      {"chapter zero", {"voiceover", "doors.epub", "--chapters", "0"}, "", 2, "chapters are numbered from 1."},
      {"not a list", {"voiceover", "doors.epub", "--chapters", "one"}, "", 2,
       "expected chapter numbers like 3-7 or 1,3,5-6."},
      {"backwards", {"voiceover", "doors.epub", "--chapters", "3-1"}, "", 2, "a range runs backwards."},
      {"chapters of a script", {"voiceover", "s.txt", "--chapters", "1"}, "", 2, "s.txt is not one."},
      {"cover not an image", {"voiceover", "doors.epub", "--cover", "cover.jpg"}, "", 2,
       "cover.jpg is not a PNG, JPEG, GIF or WebP image."},
      {"no tags with a title", {"voiceover", "s.txt", "--no-tags", "--title", "T"}, "", 2,
       "--no-tags cannot go with --title, --author or --cover."},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_NE(last_line(r.err).find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(at("doors.mp3")));
  EXPECT_FALSE(fs::exists(at("s.mp3")));
  // The engine listed its voices at most; it was never asked to speak.
  for (const auto& run : engine_runs(work.path / "runs.jsonl"))
    for (const auto& a : run) EXPECT_NE(a.get<std::string>().rfind("--text=", 0), 0u) << run;
}
