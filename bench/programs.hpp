#pragma once
// What the benchmarks share: running programs (of the build or the system)
// and timing them, and the tests' stand-in speech service answering on the
// loopback address after a set delay, with the sum of its own answer times
// read from its log.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

inline const fs::path kBuild = NARRAFON_BUILD_DIR;
inline const std::string kServicePath = "/consumer/speech/synthesize/readaloud";

// Runs `program` with its output thrown away and `env` added.
inline pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const Env& env) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

inline int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a command found on the PATH (args[0]) to its end, output thrown away;
// its exit code.
inline int run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return wait_for(pid);
}

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The stand-in service, started in `control` (its port file and log).
struct StandIn {
  pid_t pid = -1;
  fs::path control;
  std::string endpoint;  // ws://127.0.0.1:PORT/...

  StandIn(const fs::path& folder, int delay_ms) : control(folder) {
    fs::create_directories(control);
    pid = spawn(kBuild / "tests" / "speech_service",
                {"--port-file=" + (control / "port").string(), "--control=" + control.string(),
                 "--delay-ms=" + std::to_string(delay_ms)},
                {});
    while (!fs::exists(control / "port")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string port;
    std::ifstream(control / "port") >> port;
    endpoint = "ws://127.0.0.1:" + port + kServicePath;
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() { stop(); }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    wait_for(pid);
    pid = -1;
  }

  // The number of answers given and the sum of their times, in ms.
  std::pair<int, double> answers() const {
    double sum = 0;
    int count = 0;
    std::ifstream log(control / "log");
    for (std::string line; std::getline(log, line);)
      if (line.rfind("answered ", 0) == 0) sum += std::stod(line.substr(9)), ++count;
    return {count, sum};
  }
};

}  // namespace bench
