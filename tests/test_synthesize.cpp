// Joining, exporting, copying and deleting chunk files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include "support.hpp"

using namespace narrafon;
using narrafon::test::slurp;
using narrafon::test::write_file;
using narrafon::test::TempDir;
using narrafon::test::TestApp;

namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

json paths(const std::vector<fs::path>& ps) {
  json a = json::array();
  for (const auto& p : ps) a.push_back(p.string());
  return a;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Three chunk files A, B, C in a job folder named "1700000000000".
struct Job {
  TempDir dir;
  fs::path job = dir.path / "1700000000000";
  std::vector<fs::path> chunks;
  std::vector<std::string> bytes;
  Job() {
    fs::create_directories(job);
    // The middle one is larger than any copy buffer, to cross its edge.
    for (std::size_t i = 0; i < 3; ++i) {
      chunks.push_back(job / ("chunk_000" + std::to_string(i) + ".mp3"));
      bytes.push_back(random_bytes(i == 1 ? 700 * 1024 + 3 : 1000 + i, 7 + i));
      write_file(chunks.back(), bytes.back());
    }
  }
};

// Runs one command in a child process whose files cannot grow past
// `limit` bytes: a disk that fills up, as the command sees it (the system
// says "File too large" where a full disk says "No space left on device").
Reply call_on_full_disk(const std::string& name, const json& args, rlim_t limit) {
  int answer[2];
  if (::pipe(answer) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    Reply r;
    {
      TestApp t;
      r = t.call(name, args);
    }
    std::string text = json{{"ok", r.ok}, {"value", r.value}, {"error", r.error}}.dump();
    [[maybe_unused]] auto n = ::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(answer[0]);
  ::waitpid(pid, nullptr, 0);
  json j = json::parse(text);
  return Reply{j["ok"].get<bool>(), j["value"], j["error"].get<std::string>()};
}

// Hidden temporary files (".x.part-...") left in a folder.
std::vector<std::string> hidden_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(ConcatAudio, JoinsBytesInOrderAndCleansUpOnlyAfterSuccess) {
  Job j;
  TestApp t;
  auto out = j.job / "output.mp3";
  write_file(out, std::string(10 * 1024 * 1024, 'x'));  // an older, longer file

  Reply r = t.call("concat_audio", {{"chunkPaths", paths(j.chunks)},
                                    {"outputPath", out.string()}, {"cleanup", false}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, out.string());
  EXPECT_EQ(slurp(out), j.bytes[0] + j.bytes[1] + j.bytes[2]);
  for (const auto& c : j.chunks) EXPECT_TRUE(fs::exists(c));

  r = t.call("concat_audio", {{"chunkPaths", paths({j.chunks[2]})},
                              {"outputPath", out.string()}, {"cleanup", true}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(out), j.bytes[2]);
  EXPECT_FALSE(fs::exists(j.chunks[2]));
  EXPECT_TRUE(fs::exists(j.chunks[0]));
}

TEST(ConcatAudio, FailuresNameTheirCauseAndDeleteNothing) {
  Job j;
  TestApp t;
  auto out = j.job / "output.mp3";

  Reply empty = t.call("concat_audio", {{"chunkPaths", json::array()},
                                        {"outputPath", out.string()}, {"cleanup", true}});
  EXPECT_EQ(empty.error, "No audio chunks to concatenate.");
  EXPECT_FALSE(fs::exists(out));

  // The second of three is missing: the first one's bytes stay written.
  fs::remove(j.chunks[1]);
  Reply missing = t.call("concat_audio", {{"chunkPaths", paths(j.chunks)},
                                          {"outputPath", out.string()}, {"cleanup", true}});
  EXPECT_EQ(missing.error, "failed to read chunk " + j.chunks[1].string() +
                               ": No such file or directory (os error 2)");
  EXPECT_EQ(slurp(out), j.bytes[0]);
  EXPECT_TRUE(fs::exists(j.chunks[0]));
  EXPECT_TRUE(fs::exists(j.chunks[2]));

  // A folder in place of a chunk cannot be read.
  Reply folder = t.call("concat_audio", {{"chunkPaths", paths({j.job})},
                                         {"outputPath", out.string()}, {"cleanup", false}});
  EXPECT_EQ(folder.error, "failed to read chunk " + j.job.string() +
                              ": Is a directory (os error 21)");

  // The output's folder is not created.
  Reply no_dir = t.call("concat_audio",
                        {{"chunkPaths", paths({j.chunks[0]})},
                         {"outputPath", (j.dir.path / "none" / "o.mp3").string()},
                         {"cleanup", true}});
  EXPECT_EQ(no_dir.error, "failed to create output file: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(j.chunks[0]));

  // A full device fails the write, not the read.
  if (fs::exists("/dev/full")) {
    Reply full = t.call("concat_audio", {{"chunkPaths", paths({j.chunks[0]})},
                                         {"outputPath", "/dev/full"}, {"cleanup", true}});
    EXPECT_EQ(full.error, "failed to write output: No space left on device (os error 28)");
    EXPECT_TRUE(fs::exists(j.chunks[0]));
  }
}

TEST(ConcatAudio, RefusesAnOutputThatIsOneOfTheChunks) {
  const std::string refused = "The output file cannot be one of the audio chunks.";
  Job j;
  TestApp t;
  fs::create_hard_link(j.chunks[2], j.job / "hard.mp3");
  fs::create_symlink(j.chunks[2], j.job / "soft.mp3");
  struct Case {
    const char* name;
    fs::path output;
  } cases[] = {
      {"the same path", j.chunks[2]},
      {"another spelling", j.job / "." / "chunk_0002.mp3"},
      {"a hard link", j.job / "hard.mp3"},
      {"a symbolic link", j.job / "soft.mp3"},
      {"through a folder not made yet", j.job / "new" / ".." / "chunk_0002.mp3"},
  };
  for (const auto& c : cases) {
    Reply r = t.call("concat_audio", {{"chunkPaths", paths(j.chunks)},
                                      {"outputPath", c.output.string()}, {"cleanup", true}});
    EXPECT_EQ(r.error, refused) << c.name;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(slurp(j.chunks[i]), j.bytes[i]) << c.name;
  }

  // The output not written yet, named again among the chunks: refused
  // before the file is created.
  auto out = j.job / "output.mp3";
  Reply later = t.call("concat_audio", {{"chunkPaths", paths({j.chunks[0], out})},
                                        {"outputPath", out.string()}, {"cleanup", true}});
  EXPECT_EQ(later.error, refused);
  EXPECT_FALSE(fs::exists(out));

  // A chunk that is a link to the not yet written output would be read
  // while it grows; it is refused instead, and no chunk is deleted.
  fs::create_symlink(out, j.job / "ahead.mp3");
  Reply ahead = t.call("concat_audio",
                       {{"chunkPaths", paths({j.chunks[0], j.job / "ahead.mp3"})},
                        {"outputPath", out.string()}, {"cleanup", true}});
  EXPECT_EQ(ahead.error, refused);
  EXPECT_EQ(slurp(j.chunks[0]), j.bytes[0]);
}

TEST(ExportAudio, CreatesTheJobNamedFolderWithVoiceoverAndChunks) {
  Job j;
  TestApp t;
  TempDir dest;
  auto out = j.job / "output.mp3";
  write_file(out, "joined");

  json args = {{"destDir", (dest.path / "a" / "b").string()}, {"outputPath", out.string()},
               {"chunkPaths", paths(j.chunks)}, {"saveChunks", true}};
  Reply r = t.call("export_audio", args);
  ASSERT_TRUE(r.ok) << r.error;
  auto folder = dest.path / "a" / "b" / "Narrafon-1700000000000";
  EXPECT_EQ(r.value.dump(), json({{"folder", folder.string()},
                                  {"outputPath", (folder / "voiceover.mp3").string()}})
                                .dump());
  EXPECT_EQ(slurp(folder / "voiceover.mp3"), "joined");
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(slurp(folder / "chunks" / j.chunks[i].filename()), j.bytes[i]);
  EXPECT_TRUE(fs::exists(out));  // export only copies

  // Again into the same place: the same voiceover.mp3 is replaced; a chunk
  // that cannot be copied is skipped.
  write_file(out, "second");
  fs::remove(j.chunks[0]);
  fs::remove(folder / "chunks" / "chunk_0000.mp3");
  r = t.call("export_audio", args);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(folder / "voiceover.mp3"), "second");
  EXPECT_FALSE(fs::exists(folder / "chunks" / "chunk_0000.mp3"));
  EXPECT_TRUE(fs::exists(folder / "chunks" / "chunk_0002.mp3"));
}

TEST(ExportAudio, NoChunksFolderUnlessAskedAndJobNameFallback) {
  TempDir dir, dest;
  TestApp t;
  auto out = dir.path / "job" / "output.mp3";
  fs::create_directories(out.parent_path());
  write_file(out, "x");
  for (json chunks : {json::array(), paths({out})}) {
    bool save = chunks.empty();  // empty list with true, full list with false
    Reply r = t.call("export_audio", {{"destDir", dest.path.string()}, {"outputPath", out.string()},
                                      {"chunkPaths", chunks}, {"saveChunks", save}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(fs::exists(dest.path / "Narrafon-job" / "chunks"));
  }
  // An output path without a parent folder name exports as "output"; the
  // relative path is resolved against the working folder.
  auto cwd = fs::current_path();
  fs::current_path(dir.path / "job");
  Reply r = t.call("export_audio", {{"destDir", dest.path.string()}, {"outputPath", "output.mp3"},
                                    {"chunkPaths", json::array()}, {"saveChunks", false}});
  fs::current_path(cwd);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["folder"], (dest.path / "Narrafon-output").string());
  EXPECT_EQ(slurp(dest.path / "Narrafon-output" / "voiceover.mp3"), "x");
}

TEST(ExportAudio, FailuresLeaveWhatWasAlreadyDone) {
  Job j;
  TestApp t;
  TempDir dest;
  auto out = j.job / "output.mp3";
  auto folder = dest.path / "Narrafon-1700000000000";

  Reply missing = t.call("export_audio", {{"destDir", dest.path.string()}, {"outputPath", out.string()},
                                          {"chunkPaths", paths(j.chunks)}, {"saveChunks", true}});
  EXPECT_EQ(missing.error, "failed to save audio: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));

  // A destination below a regular file cannot be created.
  write_file(out, "joined");
  Reply blocked = t.call("export_audio", {{"destDir", (out / "x").string()}, {"outputPath", out.string()},
                                          {"chunkPaths", paths(j.chunks)}, {"saveChunks", true}});
  EXPECT_TRUE(starts_with(blocked.error, "failed to create output folder: ")) << blocked.error;

  // A file named "chunks" blocks the sub-folder after the voice-over is saved.
  write_file(folder / "chunks", "");
  Reply chunks = t.call("export_audio", {{"destDir", dest.path.string()}, {"outputPath", out.string()},
                                         {"chunkPaths", paths(j.chunks)}, {"saveChunks", true}});
  EXPECT_TRUE(starts_with(chunks.error, "failed to create chunks folder: ")) << chunks.error;
  EXPECT_EQ(slurp(folder / "voiceover.mp3"), "joined");
}

TEST(CopyFile, ReplacesAndReportsMissingFolders) {
  TempDir dir;
  TestApp t;
  auto src = dir.path / "a.srt", dest = dir.path / "b.srt";
  write_file(src, "new");
  write_file(dest, "old and longer");
  Reply r = t.call("copy_file", {{"src", src.string()}, {"dest", dest.string()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(slurp(dest), "new");

  // Onto itself: nothing to do, and nothing lost.
  r = t.call("copy_file", {{"src", src.string()}, {"dest", (dir.path / "." / "a.srt").string()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(src), "new");

  Reply no_dir = t.call("copy_file", {{"src", src.string()},
                                      {"dest", (dir.path / "none" / "b.srt").string()}});
  EXPECT_EQ(no_dir.error, "failed to save file: No such file or directory (os error 2)");
  Reply no_src = t.call("copy_file", {{"src", (dir.path / "none.srt").string()},
                                      {"dest", dest.string()}});
  EXPECT_EQ(no_src.error, "failed to save file: No such file or directory (os error 2)");
  EXPECT_EQ(slurp(dest), "new");
}

TEST(CleanupChunks, DeletesFilesOnlyAndIgnoresFailures) {
  Job j;
  TestApp t;
  std::vector<fs::path> subs;
  for (int i = 0; i < 3; ++i) {
    subs.push_back(j.job / ("chunk_000" + std::to_string(i) + ".json"));
    write_file(subs.back(), "[]");
  }
  auto sub_folder = j.job / "kept";
  fs::create_directories(sub_folder);

  // Absent and null subPaths delete only the audio files; missing files
  // and folders in the list are no error, and folders stay.
  Reply r = t.call("cleanup_chunks",
                   {{"chunkPaths", paths({j.chunks[0], j.dir.path / "gone.mp3", sub_folder})}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  r = t.call("cleanup_chunks", {{"chunkPaths", paths({j.chunks[1]})}, {"subPaths", nullptr}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::exists(j.chunks[0]));
  EXPECT_FALSE(fs::exists(j.chunks[1]));
  EXPECT_TRUE(fs::is_directory(sub_folder));
  for (const auto& s : subs) EXPECT_TRUE(fs::exists(s));

  r = t.call("cleanup_chunks", {{"chunkPaths", paths({j.chunks[2]})}, {"subPaths", paths(subs)}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::exists(j.chunks[2]));
  for (const auto& s : subs) EXPECT_FALSE(fs::exists(s));
}

// A full disk keeps the old destination whole and says why; nothing is
// left under a temporary name.
TEST(SavingFiles, AFullDiskLeavesTheOldFileAndNamesTheCause) {
  Job j;
  TempDir dest;
  const std::string too_large = "File too large (os error 27)";
  const rlim_t limit = 64 * 1024;  // the middle chunk (700 KB) does not fit

  auto kept = dest.path / "kept.mp3";
  write_file(kept, "the earlier voice-over");
  Reply r = call_on_full_disk("copy_file", {{"src", j.chunks[1].string()}, {"dest", kept.string()}}, limit);
  EXPECT_EQ(r.error, "failed to save file: " + too_large);
  EXPECT_EQ(slurp(kept), "the earlier voice-over");

  // export_audio: the earlier voice-over stays when the new one does not fit.
  auto folder = dest.path / "Narrafon-1700000000000";
  write_file(folder / "voiceover.mp3", "the earlier export");
  write_file(j.job / "output.mp3", j.bytes[1]);
  json args = {{"destDir", dest.path.string()}, {"outputPath", (j.job / "output.mp3").string()},
               {"chunkPaths", paths(j.chunks)}, {"saveChunks", true}};
  r = call_on_full_disk("export_audio", args, limit);
  EXPECT_EQ(r.error, "failed to save audio: " + too_large);
  EXPECT_EQ(slurp(folder / "voiceover.mp3"), "the earlier export");

  // A chunk that does not fit fails the export instead of passing for
  // saved, and leaves no partial file under its name; a missing chunk is
  // still skipped.
  write_file(j.job / "output.mp3", "joined");
  args["chunkPaths"] = paths({j.chunks[0], j.job / "gone.mp3", j.chunks[1], j.chunks[2]});
  r = call_on_full_disk("export_audio", args, limit);
  EXPECT_EQ(r.error, "failed to save chunk chunk_0001.mp3: " + too_large);
  EXPECT_EQ(slurp(folder / "chunks" / "chunk_0000.mp3"), j.bytes[0]);
  EXPECT_FALSE(fs::exists(folder / "chunks" / "chunk_0001.mp3"));
  EXPECT_EQ(hidden_in(dest.path), std::vector<std::string>());

  // With room enough, the same export succeeds and skips only the missing one.
  TestApp t;
  r = t.call("export_audio", args);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(folder / "chunks" / "chunk_0001.mp3"), j.bytes[1]);
  EXPECT_FALSE(fs::exists(folder / "chunks" / "gone.mp3"));
}

// Devices, FIFOs, folders and paths with a NUL are refused by name, never
// read without end, waited on, or cut short.
TEST(SavingFiles, SpecialFilesAndNulPathsAreRefusedClearly) {
  Job j;
  TestApp t;
  TempDir dir;
  auto fifo = dir.path / "fifo.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto out = j.job / "output.mp3";
  auto important = dir.path / "important";
  write_file(important, "keep");
  const std::string nul_path = important.string() + std::string("\0.mp3", 5);
  const std::string einval = "Invalid argument (os error 22)";

  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"concat_audio", {{"chunkPaths", {j.chunks[0].string(), "/dev/zero"}}, {"outputPath", out.string()}, {"cleanup", false}},
       "failed to read chunk /dev/zero: Not a regular file"},
      {"concat_audio", {{"chunkPaths", {fifo.string()}}, {"outputPath", out.string()}, {"cleanup", false}},
       "failed to read chunk " + fifo.string() + ": Not a regular file"},
      {"concat_audio", {{"chunkPaths", {j.chunks[0].string()}}, {"outputPath", nul_path}, {"cleanup", false}},
       "failed to create output file: " + einval},
      {"copy_file", {{"src", fifo.string()}, {"dest", (dir.path / "copy.mp3").string()}},
       "failed to save file: Not a regular file"},
      {"copy_file", {{"src", j.chunks[0].string()}, {"dest", dir.path.string()}},
       "failed to save file: Is a directory (os error 21)"},
      {"copy_file", {{"src", j.chunks[0].string()}, {"dest", "/dev/full"}},
       "failed to save file: Not a regular file"},
      {"copy_file", {{"src", j.chunks[0].string()}, {"dest", nul_path}}, "failed to save file: " + einval},
      {"copy_file", {{"src", nul_path}, {"dest", (dir.path / "copy.mp3").string()}}, "failed to save file: " + einval},
      {"export_audio", {{"destDir", dir.path.string()}, {"outputPath", nul_path}, {"chunkPaths", json::array()}, {"saveChunks", false}},
       "failed to save audio: " + einval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Reply r = t.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(fs::exists(dir.path / "copy.mp3"));

  // Clean-up never deletes the file a path with a NUL would be cut to.
  Reply r = t.call("cleanup_chunks", {{"chunkPaths", {nul_path}}, {"subPaths", {nul_path}}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(important), "keep");
}
