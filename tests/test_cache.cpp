// cache_size, clear_cache and prune_cache over isolated working folders.
#include <fcntl.h>
#include <sys/file.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support.hpp"

using namespace narrafon;
using narrafon::test::IsolatedRoots;
using narrafon::test::TempDir;
using narrafon::test::TestApp;
namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(
                             std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
}

struct Cache : ::testing::Test {
  IsolatedRoots roots;
  TestApp t;
  fs::path previews = roots.data / "previews";
  fs::path jobs = roots.cache / "jobs";
  fs::path podcasts = roots.cache / "podcasts";

  json call(const std::string& name, json args = json::object()) {
    Reply r = t.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  json size() { return call("cache_size"); }
  json prune(std::uint64_t max) { return call("prune_cache", {{"maxBytes", max}}); }

  // Three job folders of 100 bytes, modified at 1, 2 and 3 s.
  void three_jobs() {
    for (int i = 1; i <= 3; ++i) {
      write_bytes(jobs / std::to_string(i) / "chunk_0000.mp3", 100);
      set_mtime(jobs / std::to_string(i), i);
    }
  }
};

// Makes a file impossible to delete for the lifetime of the object, or
// reports that this machine offers no way to.
struct Undeletable {
  explicit Undeletable(const fs::path& file) : file(file) {
    write_bytes(file, 10);
    if (geteuid() != 0) {
      // Without root, a read-only folder keeps its entries.
      fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      ok = true;
      return;
    }
    // Root ignores folder permissions; the immutable flag still binds it.
    ok = set_immutable(true);
  }
  ~Undeletable() {
    if (geteuid() == 0) set_immutable(false);
  }
  bool set_immutable(bool on) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path file;
  bool ok = false;
};

}  // namespace

TEST_F(Cache, NothingOnDisk) {
  EXPECT_EQ(size().dump(), R"({"bytes":0,"files":0})");
  EXPECT_EQ(call("clear_cache"), 0);
  EXPECT_EQ(prune(1), 0);
}

TEST_F(Cache, SizeCountsEveryFileOfTheThreeFolders) {
  write_bytes(previews / "a.mp3", 7);
  write_bytes(jobs / "1" / "chunk_0000.mp3", 100);
  write_bytes(jobs / "1" / "chunk_0000.json", 20);
  write_bytes(jobs / "1" / "deeper" / "x", 3);
  write_bytes(jobs / "loose.bin", 1000);
  write_bytes(podcasts / "9" / "podcast.mp3", 50);
  fs::create_directories(podcasts / "empty");
  write_bytes(roots.cache / "not-managed.bin", 5000);
  EXPECT_EQ(size().dump(), R"({"bytes":1180,"files":6})");
}

TEST_F(Cache, LinksToFoldersAreFollowedButCyclesEndTheWalk) {
  TempDir outside;
  write_bytes(outside.path / "kept.mp3", 40);
  write_bytes(jobs / "1" / "chunk_0000.mp3", 100);
  fs::create_directory_symlink(jobs / "1", jobs / "1" / "loop");  // back to itself
  fs::create_directory_symlink(jobs, jobs / "1" / "up");          // back to an ancestor
  fs::create_directories(previews);
  fs::create_directory_symlink(outside.path, previews / "linked");
  EXPECT_EQ(size().dump(), R"({"bytes":140,"files":2})");

  // Clearing counts what the links reach but removes only the links.
  EXPECT_EQ(call("clear_cache"), 2);
  EXPECT_FALSE(fs::exists(jobs));
  EXPECT_FALSE(fs::exists(previews));
  EXPECT_TRUE(fs::exists(outside.path / "kept.mp3"));
}

TEST_F(Cache, LinkToAFileCountsAsTheLinkItself) {
  // Clearing would remove the link and free none of what it points to.
  TempDir outside;
  write_bytes(outside.path / "big.bin", 100000);
  fs::create_directories(previews);
  fs::create_symlink(outside.path / "big.bin", previews / "linked.mp3");
  std::uint64_t link_size = (outside.path / "big.bin").string().size();
  EXPECT_EQ(size(), json({{"bytes", link_size}, {"files", 1}}));
  EXPECT_EQ(call("clear_cache"), 1);
  EXPECT_TRUE(fs::exists(outside.path / "big.bin"));
}

TEST_F(Cache, ClearRemovesTheFoldersAndCountsTheirFiles) {
  write_bytes(previews / "a.mp3", 7);
  write_bytes(previews / "b.mp3", 7);
  write_bytes(jobs / "1" / "chunk_0000.mp3", 100);
  fs::resize_file(jobs / "1" / "chunk_0000.mp3", 1ull << 30);  // sparse 1 GB
  write_bytes(jobs / "huge.bin", 0);
  fs::resize_file(jobs / "huge.bin", 1ull << 30);
  write_bytes(podcasts / "9" / "seg_0000.mp3", 50);
  write_bytes(roots.cache / "other" / "keep", 1);

  EXPECT_EQ(size()["bytes"], (2ull << 30) + 64);
  EXPECT_EQ(call("clear_cache"), 5);
  EXPECT_FALSE(fs::exists(previews));
  EXPECT_FALSE(fs::exists(jobs));
  EXPECT_FALSE(fs::exists(podcasts));
  EXPECT_TRUE(fs::exists(roots.cache / "other" / "keep"));
  EXPECT_EQ(size().dump(), R"({"bytes":0,"files":0})");
}

// A job a run holds keeps its folder through a clear and a prune; the rest
// goes as usual.
TEST_F(Cache, ARunningJobKeepsItsFolder) {
  three_jobs();
  write_bytes(jobs / "loose.bin", 1);
  write_bytes(podcasts / "9" / "seg_0000.mp3", 50);
  const int held = ::open((jobs / "1" / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(prune(150), 1);  // the oldest is running: the next oldest goes
  EXPECT_TRUE(fs::exists(jobs / "1" / "chunk_0000.mp3"));
  EXPECT_FALSE(fs::exists(jobs / "2"));
  EXPECT_EQ(call("clear_cache"), 3);  // job 3, the loose file, the podcast
  EXPECT_TRUE(fs::exists(jobs / "1" / "chunk_0000.mp3"));
  EXPECT_FALSE(fs::exists(jobs / "3"));
  EXPECT_FALSE(fs::exists(jobs / "loose.bin"));
  EXPECT_FALSE(fs::exists(podcasts));
  ::close(held);
  EXPECT_EQ(call("clear_cache"), 2);  // the job's chunk and its lock file
  EXPECT_FALSE(fs::exists(jobs));
}

TEST_F(Cache, PruneRemovesOldestFirstUntilUnderTheLimit) {
  three_jobs();
  EXPECT_EQ(prune(300), 0);  // not above the limit
  EXPECT_EQ(prune(0), 0);    // 0 means no limit
  EXPECT_EQ(size()["files"], 3);
  EXPECT_EQ(prune(150), 2);
  EXPECT_FALSE(fs::exists(jobs / "1"));
  EXPECT_FALSE(fs::exists(jobs / "2"));
  EXPECT_TRUE(fs::exists(jobs / "3"));
}

TEST_F(Cache, PruneKeepsListingOrderAmongEqualTimesJobsBeforePodcasts) {
  write_bytes(podcasts / "p" / "podcast.mp3", 100);
  write_bytes(jobs / "j" / "output.mp3", 100);
  set_mtime(podcasts / "p", 5);
  set_mtime(jobs / "j", 5);
  EXPECT_EQ(prune(150), 1);
  EXPECT_FALSE(fs::exists(jobs / "j"));
  EXPECT_TRUE(fs::exists(podcasts / "p"));
}

TEST_F(Cache, PruneIgnoresPreviewsAndLooseFiles) {
  write_bytes(previews / "a.mp3", 10000);
  write_bytes(jobs / "loose.bin", 10000);
  write_bytes(podcasts / "loose.bin", 10000);
  write_bytes(jobs / "1" / "chunk_0000.mp3", 100);
  set_mtime(jobs / "1", 1);
  EXPECT_EQ(prune(150), 0);  // the folders hold only 100 bytes
  EXPECT_EQ(prune(50), 1);
  EXPECT_TRUE(fs::exists(previews / "a.mp3"));
  EXPECT_TRUE(fs::exists(jobs / "loose.bin"));
  EXPECT_TRUE(fs::exists(podcasts / "loose.bin"));
}

TEST_F(Cache, PruneSkipsAFolderThatCannotBeRemoved) {
  three_jobs();
  Undeletable stuck(jobs / "1" / "locked" / "held.mp3");
  if (!stuck.ok) GTEST_SKIP() << "no way to make a file undeletable here";
  set_mtime(jobs / "1", 1);
  // 1 is stuck; 2 and then 3 go, since 1 still counts towards the total.
  EXPECT_EQ(prune(150), 2);
  EXPECT_TRUE(fs::exists(stuck.file));
  EXPECT_FALSE(fs::exists(jobs / "2"));
  EXPECT_FALSE(fs::exists(jobs / "3"));
}
