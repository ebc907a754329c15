// Joining, exporting, copying and deleting chunk files.
#include <gtest/gtest.h>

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
