// The recent voice-overs index and the path questions the page asks before
// saving: both small UI-thread commands on files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"

using namespace narrafon;
using namespace narrafon::test;
namespace fs = std::filesystem;

namespace {

// n frames of MPEG-2 Layer III silence, 24 ms each.
std::string silent_mp3(int n) {
  // The header is four bytes long and the zeros are appended by count, which gives frames of 144
  // bytes. At 24 ms each, 50 frames last 1200 ms.
  std::string frame("\xFF\xF3\x64\xC0", 4);
  frame.append(140, '\0');
  std::string out;
  for (int i = 0; i < n; ++i) out += frame;
  return out;
}

// The output file must exist, because adding an entry reads its duration. Only podcasts get a
// name; other kinds send null.
json add(TestApp& t, const fs::path& output, const std::string& kind = "voiceover") {
  Reply r = t.call("add_recent", {{"kind", kind},
                                  {"name", kind == "podcast" ? json("Show") : json(nullptr)},
                                  {"voices", {"en-US-AriaNeural"}},
                                  {"outputPath", output.string()},
                                  {"savedPath", nullptr}});
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

}  // namespace

TEST(Recent, AddsNewestFirstWithDurationAndKeepsTwenty) {
  IsolatedRoots roots;
  TestApp t;
  Reply empty = t.call("list_recent");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, json::array());

  std::vector<fs::path> files;
  for (int i = 0; i < 22; ++i) {
    // Two files more than the list keeps, each with its own path, because adding a known path
    // moves its entry instead of making a new one.
    files.push_back(roots.cache / "jobs" / std::to_string(i) / "output.mp3");
    write_file(files.back(), silent_mp3(50));
  }
  json first = add(t, files[0]);
  const std::vector<std::string> members = {"id",       "kind",       "name",      "voices", "outputPath",
                                            "savedPath", "durationMs", "createdAt", "available"};
  std::vector<std::string> got;
  for (auto& [k, v] : first.items()) got.push_back(k);
  // The names are compared in sequence, so the order of the members is part of what is checked.
  EXPECT_EQ(got, members);
  EXPECT_EQ(first["durationMs"], 1200);
  EXPECT_EQ(first["available"], true);
  EXPECT_EQ(first["name"], nullptr);

  // Odd numbers are podcasts, so the last one added, 21, is a podcast. After 22 additions, files 0
  // and 1 have dropped out, which leaves 21 at the top and 2 at the end.
  for (int i = 1; i < 22; ++i) add(t, files[i], i % 2 ? "podcast" : "voiceover");
  json list = t.call("list_recent").value;
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["outputPath"], files[21].string());
  EXPECT_EQ(list[19]["outputPath"], files[2].string());
  EXPECT_EQ(list[0]["kind"], "podcast");
  EXPECT_EQ(list[0]["name"], "Show");
  std::set<std::string> ids;
  for (auto& e : list) ids.insert(e["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 20u);  // unique even within one millisecond

  // The same file again moves to the top instead of being listed twice.
  add(t, files[5]);
  // File 5 was still listed among 2 to 21, so adding it again must neither grow the list nor push
  // out another entry.
  list = t.call("list_recent").value;
  EXPECT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["outputPath"], files[5].string());
  int count = 0;
  for (auto& e : list) count += e["outputPath"] == files[5].string();
  EXPECT_EQ(count, 1);
}

TEST(Recent, RemovesByIdAndMarksMissingAudio) {
  IsolatedRoots roots;
  TestApp t;
  fs::path a = roots.cache / "jobs" / "1" / "output.mp3";
  fs::path b = roots.cache / "podcasts" / "2" / "podcast.mp3";
  write_file(a, silent_mp3(2));
  write_file(b, silent_mp3(2));
  json ea = add(t, a);
  add(t, b, "podcast");

  fs::remove(b);  // the cache was cleared meanwhile
  json list = t.call("list_recent").value;
  ASSERT_EQ(list.size(), 2u);
  // b was added last and so stands first. An entry whose audio is gone stays in the list and is
  // only marked as not available.
  EXPECT_EQ(list[0]["available"], false);
  EXPECT_EQ(list[1]["available"], true);

  ASSERT_TRUE(t.call("remove_recent", {{"id", ea["id"]}}).ok);
  // Removing an unknown id succeeds and changes nothing, so only the entry for a is gone
  // afterwards.
  ASSERT_TRUE(t.call("remove_recent", {{"id", "no-such-id"}}).ok);
  list = t.call("list_recent").value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["outputPath"], b.string());
}

TEST(Recent, ASavedCopyUpdatesItsEntryInPlace) {
  IsolatedRoots roots;
  TestApp t;
  fs::path a = roots.cache / "jobs" / "1" / "output.mp3";
  fs::path b = roots.cache / "jobs" / "2" / "output.mp3";
  write_file(a, silent_mp3(2));
  write_file(b, silent_mp3(2));
  json ea = add(t, a);
  add(t, b);

  // The entry is found by its output path, not by its id. The saved file does not exist here, so
  // the path is stored as given.
  Reply r = t.call("set_recent_saved_path", {{"outputPath", a.string()}, {"savedPath", "/home/u/Talk.mp3"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["savedPath"], "/home/u/Talk.mp3");
  // The list is read again to show that the change was stored and not just returned. a was added
  // first, so it is at index 1 and must stay there.
  json list = t.call("list_recent").value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], ea["id"]);  // same place, same entry
  EXPECT_EQ(list[1]["createdAt"], ea["createdAt"]);
  EXPECT_EQ(list[1]["savedPath"], "/home/u/Talk.mp3");
  EXPECT_EQ(list[0]["savedPath"], nullptr);

  // A run the list does not hold (removed meanwhile) is no error.
  Reply other = t.call("set_recent_saved_path", {{"outputPath", "/elsewhere.mp3"}, {"savedPath", "/x.mp3"}});
  ASSERT_TRUE(other.ok) << other.error;
  EXPECT_EQ(other.value, nullptr);
  EXPECT_EQ(t.call("list_recent").value.size(), 2u);
}

TEST(Recent, BadInputAndADamagedIndex) {
  IsolatedRoots roots;
  TestApp t;
  Reply missing = t.call("add_recent", {{"kind", "voiceover"}, {"outputPath", (roots.cache / "nope.mp3").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error.rfind("failed to read ", 0), 0u) << missing.error;
  // No audio is created at this path, so the message also shows that the kind is checked before
  // the file is read.
  Reply kind = t.call("add_recent", {{"kind", "song"}, {"outputPath", "/x.mp3"}});
  EXPECT_EQ(kind.error, "Unknown kind of recent entry: song.");

  // A damaged index reads as empty and is replaced by the next addition.
  write_file(roots.data / "recent.json", "{not json");
  // The damaged file is not reported as an error, so the page still gets a list to show.
  EXPECT_EQ(t.call("list_recent").value, json::array());
  fs::path a = roots.cache / "jobs" / "1" / "output.mp3";
  write_file(a, silent_mp3(1));
  add(t, a);
  EXPECT_EQ(t.call("list_recent").value.size(), 1u);
  // Parsing the file directly proves that the addition wrote valid JSON over the damaged text.
  EXPECT_EQ(json::parse(slurp(roots.data / "recent.json")).size(), 1u);
}

TEST(Places, InspectPathAnswersWhatASaveNeeds) {
  TempDir dir;
  TestApp t;
  write_file(dir.path / "taken.mp3", "x");
  fs::create_directories(dir.path / "locked");
  ::chmod((dir.path / "locked").c_str(), 0555);
  // Permission bits do not stop root, so the two expectations that depend on the locked folder
  // take this value instead of a fixed false.
  const bool root = ::geteuid() == 0;  // root may write anywhere

  struct Case {
    std::string path;
    bool absolute, exists, folder, writable, parent_folder, parent_writable;
  };
  const std::string d = dir.path.string();
  // A path that does not exist is not writable itself; whether a new file can be saved there is
  // answered by the two parent values. They are false when the parent folder is missing too, as
  // under /no/such. A relative path gets false throughout, without being looked up from the
  // working folder.
  const std::vector<Case> cases = {
      {d + "/taken.mp3", true, true, false, true, true, true},
      {d + "/new.mp3", true, false, false, false, true, true},
      {d, true, true, true, true, true, true},
      {d + "/no/such/new.mp3", true, false, false, false, false, false},
      {d + "/locked", true, true, true, root, true, true},
      {d + "/locked/new.mp3", true, false, false, false, true, root},
      {"voiceover.mp3", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    Reply r = t.call("inspect_path", {{"path", c.path}});
    ASSERT_TRUE(r.ok) << r.error;
    json want = {{"path", c.path},           {"absolute", c.absolute},
                 {"exists", c.exists},       {"folder", c.folder},
                 {"writable", c.writable},   {"parentFolder", c.parent_folder},
                 {"parentWritable", c.parent_writable}};
    // Comparing the dumped text also fixes the order of the members.
    EXPECT_EQ(r.value.dump(), want.dump()) << c.path;
  }
  ::chmod((dir.path / "locked").c_str(), 0755);

  Reply home = t.call("home_folder");
  ASSERT_TRUE(home.ok) << home.error;
  // HOME must be set when this runs, since a std::string cannot be built from a null pointer.
  EXPECT_EQ(home.value, std::string(getenv("HOME")));
}
