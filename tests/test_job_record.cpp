// A job's record (job.json) as a resume reads it: only a regular file of
// bounded size and nesting, so a FIFO or a link to /dev/zero planted in a
// job folder cannot hang or exhaust the program.
#include <sys/stat.h>

#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "jobs/job_folder.hpp"
#include "forked.hpp"
#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

// "ok" and the record's kind, or the refusal.
std::string resume(const fs::path& dir) {
  try {
    return "ok " + read_job_record(dir, "voiceover").value("kind", "");
  } catch (const CommandError& e) {
    return std::string("refused ") + e.what();
  }
}

}  // namespace

TEST(JobRecord, OnlyABoundedRegularFileIsRead) {
  const long base = forked([] { return std::string(); }).peak_kb;
  ASSERT_GT(base, 0);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string expect;  // the start of the answer, after the folder's name
  };
  const std::vector<Case> cases = {
      {"a record", [](const fs::path& p) { write_file(p, R"({"kind": "voiceover"})"); }, "ok voiceover"},
      {"no record", [](const fs::path&) {}, "refused DIR is not a voice-over job folder"},
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       "refused DIR/job.json cannot be read (Not a regular file)"},
      {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "refused DIR/job.json cannot be read (Not a regular file)"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "refused DIR/job.json cannot be read (Is a directory"},
      {"10 MB of [", [](const fs::path& p) { write_file(p, std::string(10u << 20, '[')); },
       "refused DIR/job.json is damaged"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path / "job.json");
    const Forked r = forked([&] { return resume(dir.path); });
    EXPECT_TRUE(r.finished) << c.what << ": hung or crashed";
    if (!r.finished) continue;
    std::string expect = c.expect;
    if (auto at = expect.find("DIR"); at != std::string::npos) expect.replace(at, 3, dir.path.string());
    EXPECT_EQ(r.out.rfind(expect, 0), 0u) << c.what << ": " << r.out.substr(0, 200);
    EXPECT_LT(r.peak_kb - base, 32 * 1024) << c.what;
    std::cout << "[ figure ] job.json " << c.what << ": peak " << r.peak_kb << " kB (quiet child "
              << base << " kB)\n";
  }
}
