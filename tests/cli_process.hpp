/*
 * Starts a program with pipes on its standard streams and collects what it prints and how it
 * ended. The constructor forks, writes the input and closes it; wait_for_err() and finish() then
 * read through pump() into one shared Result, so text read while waiting is also in the final one.
 * run() is start and finish in one call; to act on a running child, use Process directly and call
 * finish() last.
 */
#pragma once
// Runs narrafon-cli as a child process with its own standard streams, for
// tests of the commands people type.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace narrafon::test::cli {

struct Result {
  int code = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class Process {
 public:
  Process(const std::filesystem::path& exe, std::vector<std::string> args,
          const std::filesystem::path& cwd, const std::string& input = "") {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The child must drop its copy of in[1] too: while a write end stays open, its standard
      // input never reaches end of file.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      // Exit code 126 means the directory could not be entered, 127 below that the program could
      // not be started.
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      std::string program = exe.string();
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // Small inputs only: the whole text fits the pipe before anyone reads.
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads until standard error holds `text` (false after a minute or EOF).
  bool wait_for_err(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (result_.err.find(text) == std::string::npos) {
      // A quiet round is no failure: after 200 ms without output the loop goes on, unless the
      // minute is over or both streams are closed.
      if (std::chrono::steady_clock::now() > end || !pump(200)) {
        if (result_.err.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        if (out_ < 0 && err_ < 0) return false;
      }
    }
    return true;
  }
  // Call before finish(), which sets pid_ to -1; kill() takes -1 as every process it may signal.
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // Drains both streams before waiting, since a child blocked on a full pipe would never exit.
  // Death by SIGKILL (9) gives code 137.
  Result finish() {
    while (out_ >= 0 || err_ >= 0) pump(-1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
  }

 private:
  // One round of reading both pipes; false when nothing came.
  bool pump(int timeout_ms) {
    // poll() skips negative descriptors, so a closed stream drops out while the other is still
    // read.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return false;
    bool got = false;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      int& fd = k == 0 ? out_ : err_;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        (k == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  Result result_;
};

inline Result run(const std::filesystem::path& exe, std::vector<std::string> args,
                  const std::string& input, const std::filesystem::path& cwd) {
  Process p(exe, std::move(args), cwd, input);
  return p.finish();
}

}  // namespace narrafon::test::cli
