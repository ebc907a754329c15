// A scriptable stand-in for tts_engine. It speaks the engine's command line
// and does what the JSON scenario named by $FAKE_ENGINE_SCENARIO says:
//
//   exitCode, stdout/stdoutRepeat, stderr/stderrRepeat, writeOut,
//   outFromFile, outFromFileByVolume ({"-50%": file, ...}, before
//   outFromFile), outFrames, writeSubs, subsContent, failFirst + counterFile
//   (+ failExitCode, failStderr), failWhenTextContains, delayMs, recordFile,
//   killSelf, pidFile (its process id is written there first),
//   journalFile (a line "start NAME" when a run begins and "end NAME" when
//   it ends, NAME being the --out file's name), waitForSibling (an object
//   from a text to a file name: a run whose text contains the key waits,
//   before anything else, until that file exists beside its --out, and
//   with a journal, until the run that writes it has ended),
//   distinctOut (the MP3 and word timings depend on the text: one frame per
//   word plus two, marked with a hash of the text, and one timing per word).
//
// Without a scenario "synthesize" writes a short silent MP3 (and the word
// timings when --subs= is given) and "list-voices" prints [].
// A forced failure (failFirst, failWhenTextContains) writes nothing and
// exits with failExitCode (1) and failStderr ("fake failure N", N being the
// run's number in the counter file, or 1 without one).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json.hpp"

using narrafon::json;

namespace {

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_repeated(int fd, const json& scenario, const char* text_key,
                    const char* repeat_key) {
  std::string text = scenario.value(text_key, std::string());
  long repeat = scenario.value(repeat_key, 1L);
  for (long i = 0; i < repeat; ++i) write_all(fd, text);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// MPEG-2 Layer III, 24 kHz, mono, 48 kbit/s: 144-byte frames of silence.
std::string silent_mp3(long frames) {
  std::string frame(144, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xF3';
  frame[2] = '\x64';
  frame[3] = '\xC0';
  std::string out;
  for (long i = 0; i < frames; ++i) out += frame;
  return out;
}

// Increments the run counter shared by every fake process of a test and
// returns this run's number (1 for the first run).
long next_run_number(const std::string& counter_file) {
  int fd = ::open(counter_file.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return 1;
  ::flock(fd, LOCK_EX);
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  long count = n > 0 ? std::atol(buf) : 0;
  ++count;
  std::string text = std::to_string(count);
  if (::ftruncate(fd, 0) == 0) write_all(fd, text);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return count;
}

void append_line(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  write_all(fd, line + "\n");
  ::close(fd);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string text_mp3(const std::string& text) {
  unsigned char mark = 0x5a;
  for (char c : text) mark = static_cast<unsigned char>(mark * 31 + static_cast<unsigned char>(c));
  std::string out = silent_mp3(static_cast<long>(words_of(text).size()) + 2);
  for (std::size_t at = 4; at < out.size(); at += 144) out[at] = static_cast<char>(mark);
  return out;
}

std::string text_subs(const std::string& text) {
  json words = json::array();
  long offset = 0;
  for (const std::string& w : words_of(text)) {
    words.push_back({{"offset", offset}, {"duration", 20}, {"text", w}});
    offset += 24;
  }
  return words.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string first_word(const std::string& text) {
  const char* blanks = " \t\n\r\v\f";
  auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  auto end = text.find_first_of(blanks, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}


int run_main(const std::vector<std::string>& args, const json& scenario);

std::string out_name(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.rfind("--out=", 0) == 0) return a.substr(a.find_last_of('/') + 1);
  return "-";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  json scenario = json::object();
  if (const char* path = std::getenv("FAKE_ENGINE_SCENARIO"); path && *path) {
    try {
      scenario = json::parse(read_file(path));
    } catch (const std::exception& e) {
      std::cerr << "fake engine: bad scenario " << path << ": " << e.what() << "\n";
      return 100;
    }
  }

  const std::string journal = scenario.value("journalFile", std::string());
  if (!journal.empty()) append_line(journal, "start " + out_name(args));
  const int status = run_main(args, scenario);
  if (!journal.empty()) append_line(journal, "end " + out_name(args));
  return status;
}

namespace {

int run_main(const std::vector<std::string>& args, const json& scenario) {
  if (scenario.contains("pidFile"))
    std::ofstream(scenario["pidFile"].get<std::string>()) << ::getpid() << "\n";

  std::string op = args.empty() ? "" : args[0];
  std::map<std::string, std::string> options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos)
      options[a.substr(2, eq - 2)] = a.substr(eq + 1);
  }

  // A long text comes as a file; it counts as the text from here on.
  if (options.count("text-file")) options["text"] = read_file(options["text-file"]);

  if (scenario.contains("waitForSibling") && options.count("out") && options.count("text")) {
    const std::string& out = options["out"];
    const std::string folder = out.substr(0, out.find_last_of('/') + 1);
    for (const auto& [key, name] : scenario["waitForSibling"].items()) {
      if (options["text"].find(key) == std::string::npos) continue;
      const std::string wanted = folder + name.get<std::string>();
      // A file another run writes is there before that run has ended; with
      // a journal, the wait lasts until its "end" line, so the order of
      // the runs' ends is the order the test asked for.
      const std::string journal = scenario.value("journalFile", std::string());
      auto sibling_done = [&] {
        if (::access(wanted.c_str(), F_OK) != 0) return false;
        if (journal.empty()) return true;
        std::ifstream in(journal);
        bool started = false;
        for (std::string line; std::getline(in, line);) {
          if (line == "start " + name.get<std::string>()) started = true;
          if (line == "end " + name.get<std::string>()) return true;
        }
        return !started;
      };
      // Bounded, so that a test gone wrong fails instead of hanging.
      for (int i = 0; i < 6000 && !sibling_done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  if (long delay = scenario.value("delayMs", 0L); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));

  if (scenario.contains("recordFile")) {
    std::ofstream record(scenario["recordFile"].get<std::string>(), std::ios::app);
    record << json(args).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }


  long run = 1;
  if (scenario.contains("counterFile"))
    run = next_run_number(scenario["counterFile"].get<std::string>());
  bool forced = run <= scenario.value("failFirst", 0L);
  if (scenario.contains("failWhenTextContains") && options.count("text") &&
      options["text"].find(scenario["failWhenTextContains"].get<std::string>()) !=
          std::string::npos)
    forced = true;
  if (forced) {
    write_all(2, scenario.value("failStderr", "fake failure " + std::to_string(run)));
    return scenario.value("failExitCode", 1);
  }

  if (op == "synthesize") {
    if (options.count("out") && scenario.value("writeOut", true)) {
      const json by_volume = scenario.value("outFromFileByVolume", json::object());
      std::string bytes = by_volume.contains(options["volume"])
                              ? read_file(by_volume[options["volume"]].get<std::string>())
                          : scenario.contains("outFromFile")
                              ? read_file(scenario["outFromFile"].get<std::string>())
                          : scenario.value("distinctOut", false) ? text_mp3(options["text"])
                                                                 : silent_mp3(scenario.value("outFrames", 10L));
      write_file(options["out"], bytes);
    }
    if (options.count("subs") && scenario.value("writeSubs", true)) {
      std::string subs =
          scenario.contains("subsContent")     ? scenario["subsContent"].get<std::string>()
          : scenario.value("distinctOut", false) ? text_subs(options["text"])
              : json::array({{{"offset", 0},
                              {"duration", 100},
                              {"text", first_word(options["text"])}}})
                    .dump(-1, ' ', false, json::error_handler_t::replace);
      write_file(options["subs"], subs);
    }
  }

  if (scenario.contains("stdout"))
    write_repeated(1, scenario, "stdout", "stdoutRepeat");
  else if (op == "list-voices")
    write_all(1, "[]\n");
  if (scenario.contains("stderr"))
    write_repeated(2, scenario, "stderr", "stderrRepeat");

  if (scenario.value("killSelf", false)) ::kill(::getpid(), SIGKILL);
  return scenario.value("exitCode", 0);
}

}  // namespace
