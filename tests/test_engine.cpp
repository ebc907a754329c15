// The real offline speech engine, run as the core runs it: one process per
// request, judged by its exit code, its standard error and the files it
// leaves behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "json.hpp"
#include "support.hpp"

using narrafon::json;
using narrafon::test::build_dir;
using narrafon::test::slurp;
using narrafon::test::source_dir;
using narrafon::test::TempDir;
using narrafon::test::write_file;
namespace fs = std::filesystem;

namespace {

// How one program run ended. The code is the exit status, or 128 plus the signal number when a
// signal ended it; `finish` fills in the values.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Starts a program with its output captured in files of `dir`.
pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir) {
  // The names are fixed, so a directory can serve one running program at a time. `finish` must be
  // given the same directory.
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    // Standard input comes from /dev/null, so a program that tries to read it gets the end at once
    // instead of waiting on the terminal of the test run.
    dup2(o, 1), dup2(e, 2), dup2(n, 0);
    // The arguments go straight to execv with no shell between, so texts with quotes, newlines or
    // angle brackets need no escaping. execv asks for pointers to non-const characters but does
    // not change them.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, which would otherwise run or be printed twice; 127 is the shell's code for
    // a command that could not be started.
    _exit(127);
  }
  return pid;
}

// Waits first and reads afterwards, because the captured output is complete only once the program
// has ended. The two files are removed so that the directory can be used for another run.
Outcome finish(pid_t pid, const fs::path& dir) {
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome r;
  // A program ended by SIGTERM, signal 15, gives 143, as in a shell. A caller can thus test for a
  // non-zero code without caring whether the program exited or was stopped.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  fs::remove(dir / "stdout.txt");
  fs::remove(dir / "stderr.txt");
  return r;
}

// The logs go to a directory of their own, so a test that lists its output directory sees what the
// program wrote there and not the captured streams.
Outcome run_program(const fs::path& program, const std::vector<std::string>& args) {
  TempDir logs;
  return finish(spawn(program, args, logs.path), logs.path);
}

fs::path engine() { return build_dir() / "tts_engine"; }

Outcome run_engine(const std::vector<std::string>& args) { return run_program(engine(), args); }

// Builds the arguments of a synthesize request. The text is at index 2, and
// SameRequestGivesTheSameBytesWhateverRanBefore replaces it there, so keep the order. Without
// `subs` no timings are asked for.
std::vector<std::string> speak(const std::string& voice, const std::string& text, const fs::path& out,
                               std::optional<fs::path> subs = std::nullopt,
                               const std::string& rate = "+0%", const std::string& pitch = "+0Hz",
                               const std::string& volume = "+0%") {
  std::vector<std::string> args{"synthesize", "--voice=" + voice, "--text=" + text,
                                "--out=" + out.string(), "--rate=" + rate,
                                "--pitch=" + pitch, "--volume=" + volume};
  if (subs) args.push_back("--subs=" + subs->string());
  return args;
}

// Names beginning with a dot are included, so temporary files left by the engine count as well.
// The order is whatever the file system gives.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Duration reported by ffprobe, in milliseconds; negative when unavailable.
double ffprobe_ms(const fs::path& file, std::string* stream_info = nullptr) {
  // A fixed path and a check that it exists: where ffprobe is not installed the callers get -1 and
  // skip, rather than fail.
  const fs::path ffprobe = "/usr/bin/ffprobe";
  if (!fs::exists(ffprobe)) return -1;
  Outcome r = run_program(ffprobe, {"-v", "error", "-show_entries",
                                "format=format_name,duration:stream=codec_name,sample_rate,channels",
                                "-of", "default=noprint_wrappers=1", file.string()});
  if (r.code != 0) return -1;
  if (stream_info) *stream_info = r.out;
  // The duration is asked for the format and not for the stream, so there is one such line to
  // find. Nine is the length of "duration=", and the value is in seconds.
  const auto at = r.out.find("duration=");
  return at == std::string::npos ? -1 : std::stod(r.out.substr(at + 9)) * 1000.0;
}

constexpr const char* kVoice = "en-US-AriaNeural";

// These tests judge the offline voices; the online ones have their own
// tests against a stand-in service. Never the real service from here.
[[maybe_unused]] const int kOfflineOnly = setenv("NARRAFON_VOICE_SOURCE", "offline", 1);

}  // namespace

// Each case must end with a non-zero code, a single line on standard error and an empty output
// directory.
TEST(Engine, CommandLineErrorsExitNonZeroWithOneLineAndNoFiles) {
  TempDir dir;
  const auto out = (dir.path / "a.mp3").string();
  // The three options that a complete request needs besides voice, text and output. `with` puts
  // them after the head, so a case spells out just what it gets wrong.
  const std::vector<std::string> ok{"--rate=+0%", "--pitch=+0Hz", "--volume=+0%"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    for (auto& s : ok) head.push_back(s);
    for (auto& s : tail) head.push_back(s);
    return head;
  };
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a part of the one-line message
  };
  // The bad values differ from good ones in one respect each: "25%" has no sign, "+5%" is the
  // wrong unit for a pitch, "+1.5%" is not a whole number and eleven nines exceed the range.
  // --text= and --text-file= fill the same slot, which is why giving both is reported as a
  // repeated option. /dev/zero has no end, so it must be turned down before it is read.
  const std::vector<Case> cases = {
      {{}, "Usage: tts_engine"},
      {{"speak"}, "Unknown command \"speak\""},
      {{"list-voices", "--all"}, "list-voices takes no options."},
      {{"synthesize", "--text=Hi", "--out=" + out, "--rate=+0%", "--pitch=+0Hz", "--volume=+0%"},
       "Missing option --voice=."},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--out=" + out}, {"--speed=2"}),
       "Unknown option \"--speed=2\""},
      {with({"synthesize", "--voice=a", "--voice=b", "--text=Hi", "--out=" + out}),
       "Option --voice= is given more than once."},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--out="}),
       "Option --out= needs a file path."},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--out=" + out}, {"--subs=" + out}),
       "Options --out= and --subs= name the same file."},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--out=" + out}, {"--loudness="}),
       "Option --loudness= needs a file path."},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--out=" + out}, {"--loudness=" + out}),
       "Option --loudness= names the same file as --out= or --subs=."},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--out=" + out},
            {"--subs=" + out + ".json", "--loudness=" + out + ".json"}),
       "Option --loudness= names the same file as --out= or --subs=."},
      {speak(kVoice, "Hi", out, std::nullopt, "25%"), "Invalid rate value \"25%\""},
      {speak(kVoice, "Hi", out, std::nullopt, "+0%", "+5%"), "Invalid pitch value \"+5%\""},
      {speak(kVoice, "Hi", out, std::nullopt, "+0%", "+0Hz", "+x%"), "Invalid volume value \"+x%\""},
      {speak(kVoice, "Hi", out, std::nullopt, "+1.5%"), "Invalid rate value"},
      {speak(kVoice, "Hi", out, std::nullopt, "+99999999999%"), "out of range"},
      {speak("en-US", "Hi", out), "Unknown voice \"en-US\"."},
      {speak("Aria", "Hi", out), "Unknown voice \"Aria\"."},
      {speak(kVoice, "", out), "There is no text to speak."},
      {speak(kVoice, " \t\n ", out), "There is no text to speak."},
      {speak("fil-PH-BlessicaNeural", "Kumusta", out), "No offline voice for Filipino (fil)."},
      {speak(kVoice, "Hi", dir.path / "missing" / "a.mp3"), "Cannot write"},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text-file=" + (dir.path / "none.txt").string(),
             "--out=" + out}),
       "Cannot read text file"},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text-file=/dev/zero", "--out=" + out}),
       "not a regular file"},
      {with({"synthesize", "--voice=" + std::string(kVoice), "--text=Hi", "--text-file=/dev/null",
             "--out=" + out}),
       "Option --text= is given more than once."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome r = run_engine(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Has to come before the next check: for an empty string find returns npos, and size() - 1
    // wraps round to the same value, so silence would pass as one line.
    ASSERT_FALSE(r.err.empty());
    // The first newline must be the last character, which means exactly one line and a proper end
    // to it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    // Also catches a temporary file created before the mistake was noticed.
    EXPECT_TRUE(names_in(dir.path).empty());
  }
}

TEST(Engine, ListVoicesPrintsTheBuiltInCatalogue) {
  const Outcome r = run_engine({"list-voices"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json printed = json::parse(r.out);
  const json shipped = json::parse(slurp(source_dir() / "data" / "voices.json"));
  // The catalogue inside the engine must agree with data/voices.json, so a change to that file
  // needs a new build of the engine before this passes.
  EXPECT_EQ(printed, shipped);
  ASSERT_EQ(printed.size(), 322u);
  // The delimiter x is needed because the voice name ends in a parenthesis followed by a quote,
  // which would close a plain raw string. Comparing the dumped text pins the order of the members
  // too.
  const std::string first =
      R"x({"name":"Microsoft Server Speech Text to Speech Voice (af-ZA, AdriNeural)",)x"
      R"x("shortName":"af-ZA-AdriNeural","gender":"Female","locale":"af-ZA"})x";
  EXPECT_EQ(printed[0].dump(), first);
}

TEST(Engine, WritesPlainMpeg2Layer3Frames) {
  TempDir dir;
  const auto out = dir.path / "a.mp3";
  const Outcome r = run_engine(speak(kVoice, "Hello there. This is a short test.", out));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = slurp(out);
  // Ten frames are 240 ms of sound. Without a lower limit an empty file would pass the frame loop
  // below without a single check.
  ASSERT_GE(bytes.size(), 144u * 10);

  // Every frame is the same 144-byte MPEG-2 Layer III frame at 24 kHz,
  // 48 kbit/s, mono, with the header of the silence frames the core
  // inserts (padding, private and copyright bits aside): no tag, no Xing
  // or LAME frame, nothing between frames.
  ASSERT_EQ(bytes.size() % 144, 0u);
  // A frame holds 576 samples, which is 24 ms at 24 kHz, and 48000 bits a second for that time
  // make 144 bytes. A header at each multiple of 144 therefore proves that nothing lies between
  // the frames.
  for (size_t at = 0; at < bytes.size(); at += 144) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    ASSERT_EQ(h[0], 0xFF) << at;
    // 0xF3 completes the sync bits and says MPEG-2, Layer III, no checksum.
    ASSERT_EQ(h[1], 0xF3) << at;
    // 0x64 is bit rate index 6, 48 kbit/s, followed by the sample rate index 1, 24 kHz. The mask
    // removes the two lowest bits, padding and private.
    ASSERT_EQ(h[2] & ~0x03, 0x64) << at;
    ASSERT_EQ(h[3] & ~0x0C, 0xC0) << at;
  }
  // The tag is searched for behind three zero bytes, because three or four letters alone could
  // turn up by chance in compressed audio. The length 3 is given since a string made from the bare
  // literal would end at its first zero.
  for (const char* tag : {"ID3", "TAG", "Xing", "Info", "LAME"})
    EXPECT_EQ(bytes.find(std::string("\0\0\0", 3) + tag), std::string::npos) << tag;
  // A leading ID3 tag has no bytes before it, so the search above cannot find it.
  EXPECT_NE(bytes.substr(0, 3), "ID3");

  std::string info;
  const double ms = ffprobe_ms(out, &info);
  // The byte checks have already run by this point, so a machine without ffprobe loses just the
  // cross-check by a second decoder.
  if (ms < 0) GTEST_SKIP() << "ffprobe not available";
  EXPECT_NE(info.find("codec_name=mp3"), std::string::npos) << info;
  EXPECT_NE(info.find("sample_rate=24000"), std::string::npos) << info;
  EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
  // The division is exact, as the size was shown to be a multiple of 144; 100 frames would have to
  // be reported as 2400 ms.
  EXPECT_NEAR(ms, bytes.size() / 144 * 24.0, 1.0);
}

// Chunks are joined by plain concatenation, so a file must not carry a header that states its own
// length, and the duration of the whole has to be the sum of the parts.
TEST(Engine, JoinedOutputsLastAsLongAsTheirSum) {
  TempDir dir;
  const std::vector<std::string> texts = {"First part of the story.", "Then a second one, a bit longer than the first.",
                                          "The end."};
  std::string joined;
  double sum = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto out = dir.path / ("chunk_" + std::to_string(i) + ".mp3");
    // The middle chunk uses another voice, since a joined file may mix voices and still has to be
    // one uniform stream.
    const Outcome r = run_engine(speak(i == 1 ? "en-GB-RyanNeural" : kVoice, texts[i], out));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string bytes = slurp(out);
    sum += bytes.size() / 144 * 24.0;
    joined += bytes;
  }
  const auto whole = dir.path / "output.mp3";
  // The stream is a temporary and closes at the end of the statement, so ffprobe finds a complete
  // file.
  std::ofstream(whole, std::ios::binary) << joined;
  const double ms = ffprobe_ms(whole);
  if (ms < 0) GTEST_SKIP() << "ffprobe not available";
  // The tolerance is a little more than one frame of 24 ms.
  EXPECT_NEAR(ms, sum, 30.0);
}

TEST(Engine, WordTimingsFollowTheWrittenWords) {
  TempDir dir;
  const auto out = dir.path / "a.mp3", subs = dir.path / "a.json";
  // Double blanks, a newline, a lone dash, a hyphenated word, a decimal and a letter outside
  // ASCII: places where counting spoken words and counting written words give different results.
  const std::string text = "Hello, wörld!  It's 3.5 km — quite far.\nWell-known 1234 things.";
  const Outcome r = run_engine(speak(kVoice, text, out, subs));
  ASSERT_EQ(r.code, 0) << r.err;
  const json words = json::parse(slurp(subs));
  const double audio_ms = slurp(out).size() / 144 * 24.0;

  std::vector<std::string> texts;
  for (const auto& w : words) texts.push_back(w.at("text").get<std::string>());
  // A lone dash has no sound of its own and rides with the word before it;
  // a number read as several words stays one entry.
  const std::vector<std::string> expected = {"Hello,", "wörld!", "It's", "3.5", "km —", "quite",
                                             "far.", "Well-known", "1234", "things."};
  EXPECT_EQ(texts, expected);

  // Words are in order and do not overlap: each starts at or after the end of the one before, and
  // the last ends within the audio. Gaps are allowed.
  double previous_end = 0;
  for (const auto& w : words) {
    // Exactly text, offset and duration; an added member would fail here.
    ASSERT_EQ(w.size(), 3u);
    const double offset = w.at("offset").get<double>(), duration = w.at("duration").get<double>();
    EXPECT_GE(offset, previous_end) << w.dump();
    EXPECT_GT(duration, 0) << w.dump();
    previous_end = offset + duration;
  }
  EXPECT_LE(previous_end, audio_ms);
  // The first word starts after the encoder's delay (about 46 ms), not at 0.
  EXPECT_GE(words[0].at("offset").get<double>(), 40);
}

TEST(Engine, MarkupAndControlCharactersAreTakenAsPlainText) {
  TempDir dir;
  const auto out = dir.path / "a.mp3", subs = dir.path / "a.json";
  // The control character stands between "ok" and "go" without a blank, to check that it separates
  // words and does not end up in the timings.
  const std::string text = std::string("<speak>Hello</speak> &amp; [[x]] <break time=\"9s\"/> ok") + '\x01' + "go";
  const Outcome r = run_engine(speak(kVoice, text, out, subs));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> texts;
  for (const auto& w : json::parse(slurp(subs))) texts.push_back(w.at("text").get<std::string>());
  ASSERT_FALSE(texts.empty());
  // The markup comes back unchanged and as one word, because there is no white space inside it.
  EXPECT_EQ(texts.front(), "<speak>Hello</speak>");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "&amp;"), texts.end());
  EXPECT_EQ(texts.back(), "go");
  // A nine-second break would have been obeyed had the text been read as SSML.
  EXPECT_LT(slurp(out).size() / 144 * 24.0, 9000);
}

TEST(Engine, RateAndVoiceChangeTheSpeech) {
  TempDir dir;
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  // Despite its name this returns the bytes of the MP3, which the next call overwrites. Volume is
  // -10% in each call, so two results differ only through the voice, rate or pitch that was
  // changed.
  auto length = [&](const std::string& voice, const std::string& rate, const std::string& pitch) {
    const auto out = dir.path / "a.mp3";
    const Outcome r = run_engine(speak(voice, text, out, std::nullopt, rate, pitch, "-10%"));
    EXPECT_EQ(r.code, 0) << r.err;
    return slurp(out);
  };
  const auto slow = length(kVoice, "-50%", "+0Hz"), normal = length(kVoice, "+0%", "+0Hz"),
             fast = length(kVoice, "+100%", "+0Hz");
  // Half speed should take about twice as long and double speed about half. The limits of one and
  // a half times and three quarters leave room for pauses and for the encoder's fixed delay.
  EXPECT_GT(slow.size(), normal.size() * 3 / 2);
  EXPECT_LT(fast.size(), normal.size() * 3 / 4);
  // A mere difference in bytes means something here because equal requests give equal bytes, which
  // SameRequestGivesTheSameBytesWhateverRanBefore checks.
  EXPECT_NE(length(kVoice, "+0%", "+30Hz"), normal);
  // Two voices of one locale and gender do not sound alike.
  EXPECT_NE(length("en-US-JennyNeural", "+0%", "+0Hz"), normal);
}

TEST(Engine, OutputsAppearWholeOrNotAtAll) {
  TempDir dir;
  const auto out = dir.path / "a.mp3", subs = dir.path / "a.json";

  // A failure after the audio could have been written leaves no file.
  Outcome r = run_engine(speak(kVoice, "Hello.", out, dir.path / "missing" / "a.json"));
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(names_in(dir.path).empty());

  // An existing file is replaced only by a complete new one.
  std::ofstream(out) << "old";
  r = run_engine(speak(kVoice, "Hello.", out, subs));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(slurp(out), "old");
  // The audio and its timings, and no temporary file beside them.
  EXPECT_EQ(names_in(dir.path).size(), 2u);

  // Stopped midway through a long text, the engine leaves nothing behind.
  fs::remove(out), fs::remove(subs);
  std::string text;
  while (text.size() < 20000) text += "A rather long sentence, spoken again and again. ";
  // Kept apart from the output directory, which has to be listed while the engine runs and must be
  // empty at the end.
  TempDir logs;
  const pid_t pid = spawn(engine(), speak(kVoice, text, out, subs), logs.path);
  // Wait until the audio is being written, then stop the engine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool writing = false;
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    // The engine writes to a hidden file beside the target whose name starts with ".a.mp3.". Once
    // it has content, the stop is sure to come with output partly written rather than during
    // start-up.
    for (const auto& name : names_in(dir.path))
      if (name.rfind(".a.mp3.", 0) == 0 && fs::file_size(dir.path / name) > 0) writing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A soft check on purpose: the engine still has to be stopped and waited for when this fails, so
  // the test must go on.
  EXPECT_TRUE(writing);
  kill(pid, SIGTERM);
  r = finish(pid, logs.path);
  // Holds whether the engine catches the signal and exits with an error or is ended by it, as
  // `finish` maps both to a non-zero code.
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(names_in(dir.path).empty());
}

TEST(Engine, ReadsALongTextFromAFile) {
  TempDir dir;
  const auto text_file = dir.path / "text.txt";
  const auto out = dir.path / "a.mp3", subs = dir.path / "a.json";
  std::ofstream(text_file) << "Spoken from a file, word for word.";
  Outcome r = run_engine({"synthesize", "--voice=" + std::string(kVoice), "--text-file=" + text_file.string(),
                          "--out=" + out.string(), "--rate=+0%", "--pitch=+0Hz", "--volume=+0%",
                          "--subs=" + subs.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string from_file = slurp(out);
  const json words = json::parse(slurp(subs));
  // Spoken, from, a, file, word, for, word: seven entries, the last one at index 6 with its full
  // stop.
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[6].at("text"), "word.");
  // The same speech as when the text comes as an argument.
  r = run_engine(speak(kVoice, "Spoken from a file, word for word.", out));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(out), from_file);

  // A FIFO nobody writes to is refused at once rather than waited on, and
  // an oversized file is not read.
  const auto fifo = dir.path / "fifo";
  // Opening a FIFO for reading normally blocks until someone opens it for writing. If the engine
  // did that, this test would hang rather than fail.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir.path / "big.txt";
  std::ofstream(big).close();
  // One byte over the limit: 16 << 20 is 16777216. Growing an empty file this way needs no real
  // data to be written.
  fs::resize_file(big, (16u << 20) + 1);
  for (const auto& [file, message] : {std::pair{fifo, "not a regular file"}, std::pair{big, "larger than 16 MB"}}) {
    r = run_engine({"synthesize", "--voice=" + std::string(kVoice), "--text-file=" + file.string(),
                    "--out=" + out.string(), "--rate=+0%", "--pitch=+0Hz", "--volume=+0%"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// Two things could go wrong with a special file as the target: writing through it, which would
// change kept.mp3, or renaming a finished file over it, which would remove the link, FIFO or
// device. The contents and the file type are therefore both checked afterwards.
TEST(Engine, NeverReplacesALinkOrADeviceWithItsOutput) {
  TempDir dir;
  const auto kept = dir.path / "kept.mp3";
  std::ofstream(kept) << "keep me";
  const auto link = dir.path / "link.mp3", fifo = dir.path / "fifo.mp3", device = dir.path / "null.mp3";
  fs::create_symlink(kept, link);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A character device like /dev/null, made here so a regression cannot
  // replace the real one; only possible with the right privilege.
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::vector<std::string> args;
    fs::path special;
    std::string message;
  };
  // In the second case the audio path is an ordinary one and the timings path is the link. The
  // whole request must fail, so a.mp3 must not appear either.
  std::vector<Case> cases = {
      {speak(kVoice, "Hi.", link), link, "it is a symbolic link"},
      {speak(kVoice, "Hi.", dir.path / "a.mp3", link), link, "it is a symbolic link"},
      {speak(kVoice, "Hi.", fifo), fifo, "it is not a regular file"},
  };
  if (have_device) cases.push_back({speak(kVoice, "Hi.", device), device, "it is not a regular file"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.special.string());
    const Outcome r = run_engine(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // symlink_status looks at the link itself. status would follow it and report the regular file
    // behind it, even if nothing were wrong with the link.
    EXPECT_EQ(fs::symlink_status(c.special).type(),
              c.special == link ? fs::file_type::symlink
              : c.special == fifo ? fs::file_type::fifo : fs::file_type::character);
  }
  EXPECT_EQ(slurp(kept), "keep me");
  EXPECT_FALSE(fs::exists(dir.path / "a.mp3"));
  if (!have_device) std::cout << "no device node test: mknod not permitted\n";
}

// Slower: every voice of the catalogue, two engines at a time. The
// languages without an offline voice are exactly those the page marks
// "online only" (data/no_offline_voice.json).
TEST(Engine, EveryCatalogueVoiceSpeaksOrNamesItsMissingLanguage) {
  const json voices = json::parse(slurp(source_dir() / "data" / "voices.json"));
  const auto marked = json::parse(slurp(source_dir() / "data" / "no_offline_voice.json")).get<std::set<std::string>>();
  TempDir dir;
  std::set<std::string> missing, missing_codes;
  size_t spoken = 0;
  // One engine at work. `logs` doubles as the mark of the slot the job occupies.
  struct Job {
    pid_t pid;
    std::string locale;
    fs::path out, logs;
  };
  // Waits for a job and judges it: either at least five frames, 120 ms, of audio, or an error
  // naming the language of its locale. The code is what precedes the first hyphen, so fil-PH gives
  // "fil".
  auto check = [&](const Job& job) {
    const Outcome r = finish(job.pid, job.logs);
    const std::string lang = job.locale.substr(0, job.locale.find('-'));
    if (r.code == 0) {
      EXPECT_GE(fs::file_size(job.out), 144u * 5) << job.locale;
      ++spoken;
    } else {
      EXPECT_TRUE(r.err.rfind("No offline voice for ", 0) == 0 &&
                  r.err.find(" (" + lang + ").\n") != std::string::npos)
          << job.locale << ": " << r.err;
      // Cuts out the language for the summary: 21 characters of "No offline voice for " in front
      // and the full stop and newline behind, leaving for example "Filipino (fil)".
      missing.insert(r.err.substr(21, r.err.size() - 23));
      missing_codes.insert(lang);
    }
  };
  std::vector<Job> running;
  for (size_t i = 0; i < voices.size(); ++i) {
    const auto name = voices[i].at("shortName").get<std::string>();
    Job job{0, voices[i].at("locale").get<std::string>(), dir.path / (name + ".mp3"),
            dir.path / ("logs" + std::to_string(i % 2))};
    fs::create_directories(job.logs);
    // Job i uses the log directory of job i - 2, so that job must be finished before the new one
    // starts; otherwise both would write to the same captured files. This also limits the engines
    // to two at a time.
    if (running.size() == 2) {
      auto done = std::find_if(running.begin(), running.end(), [&](const Job& j) { return j.logs == job.logs; });
      check(*done);
      running.erase(done);
    }
    job.pid = spawn(engine(), speak(name, "Hello, one two three.", job.out), job.logs);
    running.push_back(job);
  }
  // The last two jobs have no successor in the loop to wait for them.
  for (const auto& job : running) check(job);
  std::string list;
  for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
  std::cout << spoken << " voices speak; no offline voice for: " << list << "\n";
  EXPECT_GT(spoken, 280u);
  // Equality works both ways: a language that lost its voice and a mark left on a language that
  // now has one both fail. The sets hold each code once, however many voices share the language.
  EXPECT_EQ(missing_codes, marked);
}

// The bytes depend on the request alone: the same text in a fresh process
// gives the same MP3 and timings whether it comes first or after other
// chunks of a job, under a longer path, from a file, or with a different
// environment (which moves the heap and stack about). A resumed job relies
// on this to match an uninterrupted one.
TEST(Engine, SameRequestGivesTheSameBytesWhateverRanBefore) {
  const std::string text =
      "The morning train left the station a few minutes late, carrying commuters who had long stopped "
      "noticing the river below. She opened the notebook, read the last line twice.";
  for (const char* voice : {kVoice, "en-GB-RyanNeural"}) {
    TempDir dir;
    // Returns audio and timings joined in one string, so a single comparison covers both files.
    // `extra` is added at the end of the arguments.
    const auto say = [&](const fs::path& folder, const std::string& name, const std::string& what,
                         const std::vector<std::string>& extra = {}) {
      fs::create_directories(folder);
      auto args = speak(voice, what, folder / (name + ".mp3"), folder / (name + ".json"));
      args.insert(args.end(), extra.begin(), extra.end());
      const Outcome r = run_engine(args);
      EXPECT_EQ(r.code, 0) << r.err;
      return slurp(folder / (name + ".mp3")) + "|" + slurp(folder / (name + ".json"));
    };
    const std::string first = say(dir.path / "job", "chunk_0000", text);
    // Makes sure there is real content to compare, since two empty results would be equal as well.
    ASSERT_GT(first.size(), 10000u);
    // Other chunks of the job, then the same text again.
    write_file(dir.path / "job" / ".voice-source", "");
    say(dir.path / "job", "chunk_0001", "Paragraph two. Engineers measured every joint of the old bridge.");
    say(dir.path / "job", "chunk_0002", "1999, 3.14 and -- a dash; then silence...");
    // Compared inside EXPECT_TRUE so that a mismatch prints the short note and not the binary
    // contents of both files.
    EXPECT_TRUE(say(dir.path / "job", "chunk_0003", text) == first) << voice << ": after other chunks";
    // 180 letters make a long path and still fit the usual limit of 255 bytes for one name.
    EXPECT_TRUE(say(dir.path / std::string(180, 'd') / "deeper", "chunk_0000", text) == first)
        << voice << ": longer path";
    write_file(dir.path / "text.txt", text);
    {
      // Built with an empty text, whose argument at index 2 is then replaced: the engine takes
      // --text= or --text-file=, not both.
      auto args = speak(voice, "", dir.path / "f.mp3", dir.path / "f.json");
      args[2] = "--text-file=" + (dir.path / "text.txt").string();
      ASSERT_EQ(run_engine(args).code, 0);
      EXPECT_TRUE(slurp(dir.path / "f.mp3") + "|" + slurp(dir.path / "f.json") == first) << voice << ": from a file";
    }
    // Set in the test process and inherited by the engine. 100000 bytes shift its memory layout
    // noticeably and stay below Linux's limit of 128 KB for a single string.
    setenv("NARRAFON_TEST_PADDING", std::string(100000, 'p').c_str(), 1);
    const std::string padded = say(dir.path / "env", "chunk_0000", text);
    // Removed before the comparison, so the next voice in the loop and later tests start from the
    // usual environment.
    unsetenv("NARRAFON_TEST_PADDING");
    EXPECT_TRUE(padded == first) << voice << ": another environment";
  }
}
