// The data root's settings files and the paths the page hands the core:
// what is read is a regular file of bounded size and nesting (a FIFO must
// not hang a command, /dev/zero must not eat memory), and two processes
// changing one file at once lose nothing.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "base/settings_file.hpp"
#include "forked.hpp"
#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

// n frames of MPEG-2 Layer III silence, 24 ms each.
std::string silent_mp3(int n) {
  std::string frame("\xFF\xF3\x64\xC0", 4);
  frame.append(140, '\0');
  std::string out;
  for (int i = 0; i < n; ++i) out += frame;
  return out;
}

// One command in a fresh App in a child; "ok <value>" or "error <text>".
std::string command(const std::string& name, const json& args) {
  TestApp t;
  Reply r = t.call(name, args);
  return r.ok ? "ok " + r.value.dump() : "error " + r.error;
}

Forked command_in_child(const std::string& name, const json& args) {
  return forked([&] { return command(name, args); });
}

// What a child costs doing nothing hostile: the base the bounds below
// are measured from.
long quiet_peak_kb() {
  static long kb = [] {
    IsolatedRoots roots;
    return command_in_child("list_recent", json::object()).peak_kb;
  }();
  return kb;
}

// Generous: the bounded reads cost well under a megabyte.
constexpr long kAllowanceKb = 32 * 1024;

void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}

}  // namespace

// Each case puts something hostile where a file is read, runs one command
// in a child and expects a prompt, bounded answer.
TEST(SettingsFiles, HostileFilesAreRefusedPromptlyInBoundedMemory) {
  const long base = quiet_peak_kb();
  ASSERT_GT(base, 0);
  struct Case {
    std::string what;
    std::string file;  // "recent.json", "engine.json" or "output"
    std::function<void(const fs::path&)> make;
    std::string command;
    std::string expect;  // the start of the child's answer
  };
  auto to_dev_zero = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    fs::create_symlink("/dev/zero", p);
  };
  auto brackets = [](std::size_t n) {
    return [n](const fs::path& p) { write_file(p, std::string(n, '[')); };
  };
  const std::vector<Case> cases = {
      {"audio is a FIFO", "output", make_fifo, "add_recent", "error failed to read"},
      {"audio is /dev/zero", "output", to_dev_zero, "add_recent", "error failed to read"},
      {"audio is a folder", "output", [](const fs::path& p) { fs::create_directories(p); },
       "add_recent", "error failed to read"},
      {"copy source is a FIFO", "output", make_fifo, "copy_file",
       "error failed to save file: Not a regular file"},
      {"copy source is /dev/zero", "output", to_dev_zero, "copy_file",
       "error failed to save file: Not a regular file"},
      {"inspected path is a FIFO", "output", make_fifo, "inspect_path", "ok {"},
      {"recent.json is a FIFO", "recent.json", make_fifo, "list_recent", "ok []"},
      {"recent.json is /dev/zero", "recent.json", to_dev_zero, "list_recent", "ok []"},
      {"recent.json is 10 MB of [", "recent.json", brackets(10u << 20), "list_recent", "ok []"},
      // Within the size ceiling: only the nesting bound keeps this small.
      {"recent.json is 1 MB of [", "recent.json", brackets(kMaxSettingsFile), "list_recent", "ok []"},
      {"engine.json is a FIFO", "engine.json", make_fifo, "get_engine_settings",
       R"(ok {"voiceSource":"auto","loudness":"podcast","paragraphPauseMs":0,"writeTags":true,"chapterMarks":false})"},
      {"engine.json is /dev/zero", "engine.json", to_dev_zero, "get_engine_settings",
       R"(ok {"voiceSource":"auto","loudness":"podcast","paragraphPauseMs":0,"writeTags":true,"chapterMarks":false})"},
      {"engine.json is 10 MB of [", "engine.json", brackets(10u << 20), "get_engine_settings",
       R"(ok {"voiceSource":"auto","loudness":"podcast","paragraphPauseMs":0,"writeTags":true,"chapterMarks":false})"},
      {"engine.json is 1 MB of [", "engine.json", brackets(kMaxSettingsFile), "get_engine_settings",
       R"(ok {"voiceSource":"auto","loudness":"podcast","paragraphPauseMs":0,"writeTags":true,"chapterMarks":false})"},
      // Not replaced: whatever is there is the user's to mend.
      {"engine.json is a FIFO, set", "engine.json", make_fifo, "set_engine_settings",
       "error The engine settings file"},
      {"engine.json is /dev/zero, set", "engine.json", to_dev_zero, "set_engine_settings",
       "error The engine settings file"},
  };
  for (const Case& c : cases) {
    IsolatedRoots roots;
    const fs::path target = c.file == "output" ? roots.cache / "jobs" / "1" / "output.mp3"
                                               : roots.data / c.file;
    c.make(target);
    json args = json::object();
    if (c.command == "add_recent") args = {{"kind", "voiceover"}, {"outputPath", target.string()}};
    if (c.command == "set_engine_settings") args = {{"voiceSource", "offline"}};
    if (c.command == "copy_file") args = {{"src", target.string()}, {"dest", (roots.cache / "copy.mp3").string()}};
    if (c.command == "inspect_path") args = {{"path", target.string()}};
    const Forked r = command_in_child(c.command, args);
    EXPECT_TRUE(r.finished) << c.what << ": the command hung or crashed";
    if (!r.finished) continue;
    EXPECT_EQ(r.out.rfind(c.expect, 0), 0u) << c.what << ": " << r.out.substr(0, 200);
    EXPECT_LT(r.peak_kb - base, kAllowanceKb) << c.what << ": peak " << r.peak_kb << " kB";
    std::cout << "[ figure ] " << c.what << ": peak " << r.peak_kb << " kB (quiet child " << base
              << " kB)\n";
  }
}

TEST(SettingsFiles, ANonRegularAudioFileSaysWhy) {
  IsolatedRoots roots;
  const fs::path fifo = roots.cache / "a.mp3";
  make_fifo(fifo);
  const Forked r = command_in_child("add_recent", {{"kind", "voiceover"}, {"outputPath", fifo.string()}});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.out, "error failed to read " + fifo.string() + ": Not a regular file");
}

// A path holding a NUL names another file as far as the system is
// concerned; every path the recent list takes is refused whole.
TEST(SettingsFiles, RecentPathsWithANulAreRefused) {
  IsolatedRoots roots;
  TestApp t;
  const fs::path a = roots.cache / "a.mp3";
  write_file(a, silent_mp3(2));
  const std::string with_nul = a.string() + std::string("\0evil", 5);
  const std::vector<std::pair<std::string, json>> calls = {
      {"add_recent", {{"kind", "voiceover"}, {"outputPath", with_nul}}},
      {"add_recent", {{"kind", "voiceover"}, {"outputPath", a.string()}, {"savedPath", with_nul}}},
      {"set_recent_saved_path", {{"outputPath", with_nul}, {"savedPath", "/x.mp3"}}},
      {"set_recent_saved_path", {{"outputPath", a.string()}, {"savedPath", with_nul}}},
  };
  ASSERT_TRUE(t.call("add_recent", {{"kind", "voiceover"}, {"outputPath", a.string()}}).ok);
  for (const auto& [name, args] : calls) {
    Reply r = t.call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args.dump();
    EXPECT_EQ(r.error, "The path is not valid.") << name;
  }
  json list = t.call("list_recent").value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["outputPath"], a.string());
  EXPECT_EQ(list[0]["savedPath"], nullptr);
}

// Two processes adding at once: every entry of both is kept.
TEST(SettingsFiles, TwoWritersOfTheRecentListLoseNothing) {
  IsolatedRoots roots;
  constexpr int kEach = 10;  // two writers fill the list's twenty places
  std::vector<fs::path> files;
  for (int i = 0; i < 2 * kEach; ++i) {
    files.push_back(roots.cache / "jobs" / std::to_string(i) / "output.mp3");
    write_file(files.back(), silent_mp3(2));
  }
  auto writer = [&](int first) {
    return [&, first] {
      TestApp t;
      std::string failures;
      for (int i = first; i < first + kEach; ++i) {
        Reply r = t.call("add_recent", {{"kind", "voiceover"}, {"outputPath", files[i].string()}});
        if (!r.ok) failures += r.error + "\n";
      }
      return failures;
    };
  };
  // Both children run at once: the second is forked before the first.
  std::string second_out;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(pipe_fds[0]);
    std::string out = writer(kEach)();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  const Forked first = forked(writer(0), std::chrono::seconds(120));
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) second_out.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(other, &status, 0);
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(second_out, "");

  TestApp t;
  json list = t.call("list_recent").value;
  std::set<std::string> listed;
  for (const auto& e : list) listed.insert(e["outputPath"].get<std::string>());
  EXPECT_EQ(listed.size(), files.size());
  for (const auto& f : files) EXPECT_TRUE(listed.count(f.string())) << f;
}

// Two processes setting the voice source at once, and a third reading the
// file all the while: no call fails, the members others wrote stay, and
// the reader never finds the file empty or half written.
TEST(SettingsFiles, TwoWritersOfEngineSettingsAndAReader) {
  IsolatedRoots roots;
  const fs::path file = roots.data / "engine.json";
  write_file(file, R"({"token": "kept", "voiceSource": "auto"})");
  constexpr int kCalls = 60;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto writer = [&](const char* source) {
    TestApp t;
    std::string failures;
    for (int i = 0; i < kCalls; ++i) {
      Reply r = t.call("set_engine_settings", {{"voiceSource", source}});
      if (!r.ok) failures += r.error + "\n";
    }
    return failures;
  };
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(pipe_fds[0]);
    std::string out = writer("online");
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  // The reader reads until both writers are done, and at least once after.
  int stop_fds[2];
  ASSERT_EQ(::pipe(stop_fds), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(stop_fds[1]);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    int bad = 0, reads = 0;
    for (;;) {
      pollfd p{stop_fds[0], POLLIN, 0};
      const bool last = ::poll(&p, 1, 0) > 0;
      SettingsText now = read_settings_text(file);
      auto object = settings_object(now.text);
      ++reads;
      if (!now.readable() || !object || object->value("token", "") != "kept") ++bad;
      if (last) break;
    }
    ::_exit(bad == 0 && reads > 0 ? 0 : 1);
  }
  ::close(stop_fds[0]);
  ::close(pipe_fds[1]);
  const Forked mine = forked([&] { return writer("offline"); }, std::chrono::seconds(120));
  std::string other_out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) other_out.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(other, &status, 0);
  ::close(stop_fds[1]);  // tells the reader to finish
  int reader_status = 0;
  ::waitpid(reader, &reader_status, 0);

  ASSERT_TRUE(mine.finished);
  EXPECT_EQ(mine.out, "");
  EXPECT_EQ(other_out, "");
  EXPECT_TRUE(WIFEXITED(reader_status) && WEXITSTATUS(reader_status) == 0)
      << "a reader found engine.json empty, half written or without the other members";
  json settings = json::parse(slurp(file));
  EXPECT_EQ(settings["token"], "kept");
  EXPECT_TRUE(settings["voiceSource"] == "online" || settings["voiceSource"] == "offline");
}

// A link planted at a temporary or lock name beside the settings never
// redirects a write: the file it points at stays as it was.
TEST(SettingsFiles, LinksBesideTheFilesRedirectNothing) {
  IsolatedRoots roots;
  TempDir elsewhere;
  const fs::path victim = elsewhere.path / "victim";
  const fs::path audio = roots.cache / "a.mp3";
  write_file(audio, silent_mp3(2));
  fs::create_directories(roots.data);
  for (const char* name : {"recent.json.tmp", ".engine.json.tmp", ".recent.json.lock",
                           ".engine.json.lock"})
    fs::create_symlink(victim, roots.data / name);
  write_file(victim, "precious");

  TestApp t;
  Reply added = t.call("add_recent", {{"kind", "voiceover"}, {"outputPath", audio.string()}});
  Reply set = t.call("set_engine_settings", {{"voiceSource", "offline"}});
  EXPECT_EQ(slurp(victim), "precious");
  // A link at the lock's name is refused rather than followed.
  EXPECT_FALSE(added.ok);
  EXPECT_FALSE(set.ok);
  EXPECT_FALSE(fs::exists(roots.data / "recent.json"));

  // Without the links at the lock names, both go through.
  fs::remove(roots.data / ".recent.json.lock");
  fs::remove(roots.data / ".engine.json.lock");
  EXPECT_TRUE(t.call("add_recent", {{"kind", "voiceover"}, {"outputPath", audio.string()}}).ok);
  EXPECT_TRUE(t.call("set_engine_settings", {{"voiceSource", "offline"}}).ok);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(json::parse(slurp(roots.data / "recent.json")).size(), 1u);
  EXPECT_EQ(json::parse(slurp(roots.data / "engine.json"))["voiceSource"], "offline");
}
