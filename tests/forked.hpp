#pragma once
// Runs a piece of a test in a child process, for faults that would take
// the test program down with them: a read that never ends (a FIFO), or one
// that eats memory (/dev/zero). The child's address space is capped so a
// runaway read fails instead of pressing the machine, and its peak
// resident memory is read from /proc when it is done.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace narrafon::test {

struct Forked {
  bool finished = false;  // false: still running when given up on
  std::string out;        // what the body returned
  long peak_kb = -1;      // the child's VmHWM
};

// The peak resident memory of this process, in kB.
inline long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Must be called while the test program runs no other thread: the child
// gets a copy of this one only. `give_up_after` only guards against a hang,
// which fails the test; a correct body is done long before.
inline Forked forked(const std::function<std::string()>& body,
                     std::chrono::seconds give_up_after = std::chrono::seconds(30),
                     rlim_t address_space = rlim_t(1) << 30) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rlimit cap{address_space, address_space};
    ::setrlimit(RLIMIT_AS, &cap);
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    out = std::to_string(peak_rss_kb()) + "\n" + out;
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  Forked result;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0) break;
    if (n == 0) {
      result.finished = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!result.finished) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto nl = got.find('\n');
  if (result.finished && nl != std::string::npos) {
    result.peak_kb = std::stol(got.substr(0, nl));
    result.out = got.substr(nl + 1);
  } else {
    result.finished = false;
  }
  return result;
}

}  // namespace narrafon::test
