#pragma once
// Shared test plumbing: an isolated pair of roots, an App wired to a
// recording event sink, and a way to run any command synchronously.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "lib.hpp"

namespace narrafon::test {

std::filesystem::path build_dir();
std::filesystem::path source_dir();
// The scriptable fake engine built beside the tests.
std::filesystem::path fake_engine();

// A fresh temporary folder, removed on destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// Points XDG_CACHE_HOME and XDG_DATA_HOME into a temporary folder for the
// lifetime of the object, restoring them afterwards.
struct IsolatedRoots {
  IsolatedRoots();
  ~IsolatedRoots();
  TempDir dir;
  std::filesystem::path cache;  // .../cache/com.narrafon.tts
  std::filesystem::path data;   // .../data/com.narrafon.tts
  std::string old_cache, old_data;
  bool had_cache = false, had_data = false;
};

// The fake engine's scenario (FAKE_ENGINE_SCENARIO), in force for the
// lifetime of the object.
struct Scenario {
  explicit Scenario(const json& scenario = json::object());
  ~Scenario();
  TempDir dir;
  std::filesystem::path file;
};

// A whole file's bytes ("" when it cannot be read).
std::string slurp(const std::filesystem::path& p);
// Writes exactly these bytes, creating missing parent folders.
void write_file(const std::filesystem::path& p, std::string_view bytes);

// The length of the ID3v2 tag an MP3 starts with, read from the tag's own
// header (0 when there is none), and the audio behind it.
std::size_t id3_tag_length(std::string_view mp3);
std::string audio_after_tag(const std::string& mp3);

class RecordingEvents final : public EventSink {
 public:
  void emit(const std::string& name, const json& payload) override;
  std::vector<std::pair<std::string, json>> take();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

// An App with its own pool, events and flag; engine defaults to the fake.
struct TestApp {
  TestApp();
  ~TestApp();
  boost::asio::thread_pool pool{2};
  RecordingEvents events;
  GenerationState generation;
  App app;
  // Runs one command through dispatch and waits for its reply.
  Reply call(const std::string& name, json args = json::object());
};

}  // namespace narrafon::test
