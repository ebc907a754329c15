/*
 * Sets up what a command test needs and takes it down again in destructors. Environment variables
 * belong to the whole process, so IsolatedRoots and Scenario must exist before the command that
 * should see them runs. TestApp::call turns a command's callback into a plain return value, while
 * emitted events collect behind a mutex until taken.
 */
#include "support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <random>

namespace narrafon::test {

std::filesystem::path build_dir() { return NARRAFON_BUILD_DIR; }
std::filesystem::path source_dir() { return NARRAFON_SOURCE_DIR; }
std::filesystem::path fake_engine() { return build_dir() / "tests" / "fake_engine"; }

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path = base / ("narrafon-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path)) break;
  }
}

TempDir::~TempDir() {
  // A folder is visited before the iterator descends into it, so the rights added in the loop let
  // the next increment open it.
  std::error_code ec;
  // Tests make folders read-only; give the owner rights back before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

namespace {
// The flag tells a variable set to an empty string from an unset one.
void save_env(const char* name, std::string& value, bool& had) {
  if (const char* v = std::getenv(name)) {
    value = v;
    had = true;
  }
}
void restore_env(const char* name, const std::string& value, bool had) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

IsolatedRoots::IsolatedRoots() {
  save_env("XDG_CACHE_HOME", old_cache, had_cache);
  save_env("XDG_DATA_HOME", old_data, had_data);
  setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
  cache = dir.path / "cache" / kIdentifier;
  data = dir.path / "data" / kIdentifier;
}

// This body runs before the dir member is destroyed, so the variables stop naming the folder
// before it is removed.
IsolatedRoots::~IsolatedRoots() {
  restore_env("XDG_CACHE_HOME", old_cache, had_cache);
  restore_env("XDG_DATA_HOME", old_data, had_data);
}

Scenario::Scenario(const json& scenario) : file(dir.path / "scenario.json") {
  std::ofstream(file) << scenario.dump();
  setenv("FAKE_ENGINE_SCENARIO", file.c_str(), 1);
}

Scenario::~Scenario() { unsetenv("FAKE_ENGINE_SCENARIO"); }

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t id3_tag_length(std::string_view mp3) {
  if (mp3.size() < 10 || mp3.substr(0, 3) != "ID3") return 0;
  // Four size bytes carry seven bits each: 0, 0, 2, 1 give 2 * 128 + 1 = 257, and the 10-byte
  // header makes 267, or 277 with the footer flag. The minimum keeps a cut-off tag within the
  // data, since substr throws past the end.
  std::size_t size = 0;
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(mp3[i]) & 0x7F);
  return std::min(mp3.size(), 10 + size + ((mp3[5] & 0x10) ? 10 : 0));
}

std::string audio_after_tag(const std::string& mp3) { return mp3.substr(id3_tag_length(mp3)); }

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

void RecordingEvents::emit(const std::string& name, const json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(name, payload);
}

std::vector<std::pair<std::string, json>> RecordingEvents::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

TestApp::TestApp() : app{events, generation, pool.get_executor(), fake_engine()} {}
TestApp::~TestApp() { pool.join(); }

// The callback holds the promise by reference; blocking in get keeps it alive until the reply
// arrives.
Reply TestApp::call(const std::string& name, json args) {
  std::promise<Reply> answer;
  dispatch(app, name, std::move(args),
           [&answer](Reply r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

}  // namespace narrafon::test
