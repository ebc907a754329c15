/*
 * Checks two functions: resolve_scoped_file, which maps a path to an HTTP-style status plus file
 * details, and parse_range, which turns a byte-range header and a file size into inclusive
 * offsets. The path tests run against real files and symlinks in temporary cache and data roots,
 * built afresh for each fixture test. The range test touches no files and works from a table of
 * headers.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_scope.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace narrafon;
using narrafon::test::write_file;

namespace {

struct Roots : ::testing::Test {
  test::IsolatedRoots roots;
  test::TempDir outside;
  void SetUp() override {
    // Ten bytes long on purpose: AnswersCanonicalPathSizeAndType expects a size of 10, so the two
    // must change together.
    write_file(roots.cache / "jobs" / "1" / "output.mp3", "0123456789");
    write_file(roots.data / "previews" / "v.mp3", "abc");
    write_file(roots.cache / "jobs" / "1" / "output.srt", "1\n");
    write_file(outside.path / "secret.mp3", "secret");
    // A sibling whose name starts with the root's name is still outside.
    write_file(roots.cache.parent_path() / "com.narrafon.tts-other" / "x.mp3", "x");
    fs::create_symlink(outside.path / "secret.mp3", roots.cache / "link.mp3");
    fs::create_directory_symlink(outside.path, roots.cache / "linkdir");
    // The link sits in the data root but its target is in the cache root, so the 200 expected for
    // it shows that a link may cross from one root to the other.
    fs::create_symlink(roots.cache / "jobs" / "1" / "output.mp3", roots.data / "inner.mp3");
  }
};

// A missing file outside the roots expects 403 like an existing one, so the status does not reveal
// what exists there; 404 is for paths below a root. "/jobs/1/.." expects 403 although it would
// resolve to a folder inside the cache, so ".." is refused rather than resolved.
TEST_F(Roots, ScopeDecisions) {
  const std::string cache = roots.cache.string(), data = roots.data.string();
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {cache + "/jobs/1/output.mp3", 200},
      {data + "/previews/v.mp3", 200},
      {cache + "/./jobs//1/output.mp3", 200},
      {data + "/inner.mp3", 200},  // a link that stays inside a root
      {outside.path.string() + "/secret.mp3", 403},
      {outside.path.string() + "/missing.mp3", 403},
      {roots.cache.parent_path().string() + "/com.narrafon.tts-other/x.mp3", 403},
      {cache + "/link.mp3", 403},          // symlink escaping a root
      {cache + "/linkdir/secret.mp3", 403},  // through a linked folder
      {cache + "/jobs/../../../" + outside.path.filename().string() + "/secret.mp3", 403},
      {cache + "/jobs/1/..", 403},
      {cache + "/jobs%2F1%2Foutput.mp3", 403},  // separator that survived decoding
      {cache + "/jobs%2f..%2f1/output.mp3", 403},
      {cache + "/jobs%5C1/output.mp3", 403},
      {cache + "/jobs/1/output.mp3" + std::string(1, '\0') + ".txt", 403},
      {"jobs/1/output.mp3", 403},  // relative
      {"", 403},
      {cache + "/jobs/1", 404},      // a folder
      {cache, 403},                  // the root itself is not below a root
      {cache + "/jobs/1/nope.mp3", 404},
  };
  for (const auto& c : cases) {
    auto r = resolve_scoped_file(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
  }
}

TEST_F(Roots, AnswersCanonicalPathSizeAndType) {
  // The "./" makes the request differ from the canonical path, so handing the input back unchanged
  // would fail the path check.
  auto mp3 = resolve_scoped_file((roots.cache / "jobs/./1/output.mp3").string());
  ASSERT_EQ(mp3.status, 200);
  EXPECT_EQ(mp3.path, fs::canonical(roots.cache / "jobs/1/output.mp3"));
  EXPECT_EQ(mp3.size, 10u);
  EXPECT_EQ(mp3.mime, "audio/mpeg");
  auto srt = resolve_scoped_file((roots.cache / "jobs/1/output.srt").string());
  ASSERT_EQ(srt.status, 200);
  EXPECT_EQ(srt.mime, "application/x-subrip");
}

// Uses plain TEST because the Roots fixture would create both roots in SetUp.
TEST(FileScope, MissingRootsRefuseEverything) {
  test::IsolatedRoots roots;  // the roots do not exist yet
  EXPECT_EQ(resolve_scoped_file((roots.cache / "a.mp3").string()).status, 403);
  EXPECT_EQ(resolve_scoped_file("/etc/passwd").status, 403);
}

// Both offsets are inclusive: "bytes=-4" on 10 bytes starts at 10 - 4 = 6 and ends at 9.
TEST(ParseRange, Forms) {
  struct Case {
    const char* header;
    std::uint64_t size;
    bool has;
    std::uint64_t first, last;
    bool unsatisfiable;
  } cases[] = {
      {"bytes=0-3", 10, true, 0, 3, false},
      {"bytes=2-", 10, true, 2, 9, false},
      {"bytes=-4", 10, true, 6, 9, false},
      {"bytes=-40", 10, true, 0, 9, false},   // more than the file: all of it
      {"bytes=5-100", 10, true, 5, 9, false},  // end clipped
      {"bytes=9-9", 10, true, 9, 9, false},
      {" bytes=1-2 ", 10, true, 1, 2, false},
      {"bytes=10-", 10, false, 0, 0, true},
      {"bytes=10-20", 10, false, 0, 0, true},
      {"bytes=-0", 10, false, 0, 0, true},
      {"bytes=0-", 0, false, 0, 0, true},
      {"bytes=-5", 0, false, 0, 0, true},
      // Malformed or unsupported: serve the whole file.
      {"", 10, false, 0, 0, false},
      {"bytes=", 10, false, 0, 0, false},
      {"bytes=3-1", 10, false, 0, 0, false},
      {"bytes=a-b", 10, false, 0, 0, false},
      {"bytes=1-2,4-5", 10, false, 0, 0, false},
      {"items=0-1", 10, false, 0, 0, false},
      {"bytes=99999999999999999999-", 10, false, 0, 0, false},
      {"bytes=-", 10, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    // Starts as true so that a row expecting false also proves parse_range clears the flag.
    bool unsat = true;
    auto r = parse_range(c.header, c.size, unsat);
    EXPECT_EQ(r.has_value(), c.has) << c.header;
    EXPECT_EQ(unsat, c.unsatisfiable) << c.header;
    // EXPECT_EQ does not stop the test, so an empty result must not be dereferenced here.
    if (r && c.has) {
      EXPECT_EQ(r->first, c.first) << c.header;
      EXPECT_EQ(r->last, c.last) << c.header;
    }
  }
}

}  // namespace
