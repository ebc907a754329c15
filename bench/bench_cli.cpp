// `narrafon-cli call chunk_text -` over a 10 MB script fed through a pipe,
// as a script would run it: throughput of the whole process (start, reading
// standard input, parsing, chunking, writing the answer), against the
// in-process chunker on the same text.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>

#include "script/chunking.hpp"
#include "json.hpp"

// Measures a whole narrafon-cli process that receives a JSON request on standard input, and
// compares it with calling chunk_script directly. The program builds one script, wraps it in JSON
// and times the direct call once by processor time. Then run_cli starts the tool five times,
// feeding the request from a writer thread while the calling thread waits for exit. A run that
// doesn't exit with 0 stops the program with code 1; otherwise the medians are printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMB = 1000.0 * 1000.0;

// Prose with abbreviations, decimals and several scripts, as the chunking
// benchmark uses.
std::string mixed_script(std::size_t bytes) {
  const std::string paragraph =
      "Dr. Smith arrived at 9.30 a.m. and sat down. It cost 3.50 dollars, "
      "approx. twice the usual! Was it worth it?! J. R. R. Tolkien wrote it... "
      "Then we left.\n\n"
      "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440. "
      "\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002 "
      "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645. "
      "\U0001F600 fine. \"Quoted.\" A line\nover a break\u00a0and more. ";
  std::string s;
  // The loop appends whole paragraphs and stops at or just past the requested size. The overshoot
  // is less than one paragraph, so this single reservation covers it.
  s.reserve(bytes + paragraph.size());
  while (s.size() < bytes) s += paragraph;
  return s;
}

struct Run {
  double wall = 0;  // seconds, spawn to exit
  double cpu = 0;   // seconds of processor time of the child, user + system
  // Stays -1 when the pipe or the spawn fails, and is also -1 when a signal ends the child, so a
  // caller need only test for non-zero.
  int status = -1;
};

Run run_cli(const std::string& cli, const std::string& input) {
  int in[2];
  if (::pipe(in) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // The child must not keep the write end of its own input pipe. If it did, it would never see end
  // of file, even after the writer had closed its copy.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string sub = "call", cmd = "chunk_text", dash = "-";
  std::string exe = cli;
  // argv takes mutable char pointers and a closing null, which is why the arguments are held in
  // local strings rather than passed as literals.
  char* argv[] = {exe.data(), sub.data(), cmd.data(), dash.data(), nullptr};
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return {};
  }
  // The request is far larger than a pipe holds, so writes block until the child reads. A thread
  // of its own lets this one wait for the exit meanwhile. Closing the pipe after the loop is what
  // tells the child that its input is complete.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      // A write may take only part of what is offered, so the next one continues from the bytes
      // already accepted.
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  // Read straight after the child has been reaped and before the join, so the writer's wind-down
  // isn't counted.
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  // wait4 fills in the usage of this one child, so no earlier run has to be subtracted.
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument replaces the default path, which relies on NARRAFON_BUILD_DIR being a
  // string literal that joins with the text after it.
  std::string cli = argc > 1 ? argv[1] : NARRAFON_BUILD_DIR "/narrafon-cli";
  const std::string script = mixed_script(10 * 1000 * 1000);
  const std::string input = narrafon::json{{"script", script}}.dump();
  // Throughput counts the bytes of the script, not of the JSON around it, which is longer because
  // line breaks and quotes are escaped. Both sides are thus rated on the same amount of text.
  const double mb = static_cast<double>(script.size()) / kMB;

  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  double cpu_start = cpu_now();
  auto chunks = narrafon::chunk_script(script);
  double in_process = cpu_now() - cpu_start;

  Run runs[5];
  for (auto& r : runs) {
    r = run_cli(cli, input);
    if (r.status != 0) {
      std::printf("narrafon-cli call chunk_text - failed (exit %d): %s\n", r.status, cli.c_str());
      return 1;
    }
  }
  // Medians: a shared machine stretches wall time more than processor time.
  auto median = [&](double Run::*field) {
    // Sorts a copy of one field and leaves runs in order, so the wall and processor medians may
    // come from different runs.
    double v[5];
    for (int i = 0; i < 5; ++i) v[i] = runs[i].*field;
    std::sort(v, v + 5);
    return v[2];
  };
  double wall = median(&Run::wall), cpu = median(&Run::cpu);
  std::printf("cli chunk_text %.0f MB: %.0f MB/s (whole process, spawn to exit, through a pipe; "
              "target >= 60 MB/s)\n",
              mb, mb / wall);
  std::printf("  median of 5: %.0f ms wall; %.0f ms processor = %.0f MB/s; %zu chunks\n",
              wall * 1e3, cpu * 1e3, mb / cpu, chunks.size());
  std::printf("  in-process chunk_script on the same text: %.0f ms processor = %.0f MB/s\n",
              in_process * 1e3, mb / in_process);
  return 0;
}
