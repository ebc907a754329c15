// The online voices against the stand-in service on this machine.
//
// 1. A 20-chunk voice-over through the core (narrafon-cli call
//    generate_audio) with the service answering each request after 300 ms:
//    the job's wall time over the sum of the service's own answer times.
//    The engine should add little but its start (one request at a time;
//    bench_workers measures several).
// 2. Engine start to the first byte it sends, median of 15 warm runs:
//    online (the first byte of the connection, read by a socket of this
//    program standing in for the service) and offline (the first byte
//    written to the MP3 file, seen through inotify).
//
//   build/bench/bench_online
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "programs.hpp"

namespace {

using namespace bench;

void twenty_chunk_voice_over(const fs::path& scratch) {
  StandIn service(scratch / "service", 300);

  nlohmann::json chunks = nlohmann::json::array();
  for (int i = 0; i < 20; ++i)
    chunks.push_back("Chunk " + std::to_string(i + 1) +
                     " of the voice-over reads a few sentences of ordinary prose. It has commas, "
                     "full stops and enough words to be a fair request for the service.");
  const nlohmann::json args = {{"chunks", chunks}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"},
                               {"pitch", "+0Hz"}, {"volume", "+0%"}, {"jobs", 1}};
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_CACHE_HOME", (scratch / "cache").string()},
      {"XDG_DATA_HOME", (scratch / "data").string()},
      {"NARRAFON_VOICE_SOURCE", "online"},
      {"NARRAFON_SPEECH_ENDPOINT", service.endpoint}};
  const auto start = Clock::now();
  const int code = wait_for(spawn(kBuild / "narrafon-cli", {"call", "generate_audio", args.dump()}, env));
  const double wall = ms_since(start);
  service.stop();
  const auto [answered, answers] = service.answers();
  std::printf("20-chunk voice-over, service answering after 300 ms: exit %d, %d answers\n", code, answered);
  std::printf("  job wall time            %8.0f ms\n", wall);
  std::printf("  sum of service answers   %8.0f ms\n", answers);
  std::printf("  ratio                    %8.3f (goal <= 1.10)\n", answers > 0 ? wall / answers : 0.0);
}

double online_first_byte(const fs::path& scratch) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 4);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string endpoint = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + kServicePath;

  const auto start = Clock::now();
  pid_t pid = spawn(kBuild / "tts_engine",
                    {"synthesize", "--voice=en-US-AriaNeural", "--text=Hello there.",
                     "--out=" + (scratch / "online.mp3").string(), "--rate=+0%", "--pitch=+0Hz", "--volume=+0%"},
                    {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", endpoint},
                     {"XDG_DATA_HOME", (scratch / "data").string()}});
  int conn = accept(listener, nullptr, nullptr);
  char byte;
  const ssize_t got = recv(conn, &byte, 1, 0);
  const double ms = ms_since(start);
  close(conn);
  close(listener);
  wait_for(pid);  // it fails: nobody answers the handshake
  return got == 1 ? ms : -1;
}

double offline_first_byte(const fs::path& scratch) {
  const fs::path dir = scratch / "offline";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, dir.c_str(), IN_MODIFY);
  const auto start = Clock::now();
  pid_t pid = spawn(kBuild / "tts_engine",
                    {"synthesize", "--voice=en-US-AriaNeural", "--text=Hello there.",
                     "--out=" + (dir / "offline.mp3").string(), "--rate=+0%", "--pitch=+0Hz", "--volume=+0%"},
                    {{"NARRAFON_VOICE_SOURCE", "offline"}, {"XDG_DATA_HOME", (scratch / "data").string()}});
  alignas(inotify_event) char buffer[4096];
  const ssize_t n = read(watch, buffer, sizeof buffer);
  const double ms = ms_since(start);
  close(watch);
  wait_for(pid);
  return n > 0 ? ms : -1;
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("bench_online." + std::to_string(getpid()));
  fs::create_directories(scratch);
  twenty_chunk_voice_over(scratch);

  std::vector<double> online, offline;
  for (int i = 0; i < 16; ++i) {
    const double a = online_first_byte(scratch), b = offline_first_byte(scratch);
    if (i == 0) continue;  // the first run warms the caches
    online.push_back(a);
    offline.push_back(b);
  }
  std::printf("engine start to first byte sent, median of 15 warm runs:\n");
  std::printf("  online  (first byte on the connection)  %6.1f ms\n", median(online));
  std::printf("  offline (first byte of the MP3 file)    %6.1f ms\n", median(offline));
  fs::remove_all(scratch);
  return 0;
}
