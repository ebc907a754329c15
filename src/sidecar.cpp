#include "sidecar.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/process/v2/process.hpp>

#include "base/trim.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace boost::asio::experimental::awaitable_operators;

// Reads one stream to its end. Both streams are drained at the same time so
// that an engine filling one pipe can never stall while we wait on the other.
// Every line ends up followed by a line feed, including an unterminated last
// one; read errors simply end the stream.
asio::awaitable<void> drain(asio::readable_pipe& pipe, std::string& into) {
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(
        asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    into.append(chunk.data(), n);
    if (ec) break;
  }
  if (!into.empty() && into.back() != '\n') into.push_back('\n');
}

// Both ends of one pipe, closed on scope exit unless handed on.
struct PipeFds {
  int fd[2] = {-1, -1};
  ~PipeFds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int take(int end) { return std::exchange(fd[end], -1); }
};

// What the child needs between clone and exec, prepared by the parent so
// the child only makes system calls.
struct ChildStart {
  const char* path;
  char* const* argv;
  int in, out, err;
  pid_t parent;
  int error = 0;  // exec's errno, written by the child into our memory
};

// Runs in the child on its own small stack while it still shares the
// parent's memory, until exec replaces it. Nothing here may touch what the
// parent's other threads use: no allocation, no locks, only system calls.
int child_main(void* data) {
  auto& c = *static_cast<ChildStart*>(data);
  // The parent blocked every signal around the clone. Before they are let
  // through, no handler of the host may be left to run on shared memory:
  // handled signals go back to their defaults (ignored ones stay ignored,
  // as exec would keep them), and SIGPIPE to its default always.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (sig == SIGPIPE || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
      ::sigaction(sig, &dfl, nullptr);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the request took effect.
  if (::getppid() != c.parent) ::_exit(127);
  // Its own process group: Ctrl-C in a terminal reaches only the host,
  // which lets the chunk under way finish before it stops the job.
  ::setpgid(0, 0);
  ::dup2(c.in, STDIN_FILENO);
  ::dup2(c.out, STDOUT_FILENO);
  ::dup2(c.err, STDERR_FILENO);
  ::close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(c.path, c.argv, environ);
  c.error = errno;
  ::_exit(127);
}

// Starts the engine with a bare clone and exec rather than Boost.Process's
// own launcher. That launcher, in the child, rebuilds the whole asio reactor
// (new epoll, timer and wake-up descriptors, every registered descriptor
// re-added under the reactor's mutexes) before it execs: slow, and a child
// forked while another pool thread holds one of those mutexes hangs before
// exec, taking the caller with it. The child shares our memory until it
// execs (as vfork does) instead of getting a copy of it: a copying fork
// costs several milliseconds per chunk on a busy machine, and a shared one
// under a millisecond. It also asks to be stopped (SIGTERM, on which the
// engine removes its unfinished files) when the thread that started it goes
// away, so a killed host leaves no engine behind; posix_spawn has no way to
// ask that. The child gets the three pipes as its standard streams and no
// other descriptor, default SIGPIPE handling and no blocked signals.
// Returns 0 or the errno of the failed start.
int spawn_engine(const std::filesystem::path& engine,
                 const std::vector<std::string>& args, PipeFds (&pipes)[3],
                 pid_t& pid) {
  // An argument cannot carry a NUL through exec: it would silently cut the
  // text short (or change a path), so refuse as exec itself would.
  if (engine.native().find('\0') != std::string::npos) return EINVAL;
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return EINVAL;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(engine.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  for (auto& p : pipes)
    if (::pipe2(p.fd, O_CLOEXEC) != 0) return errno;

  // The child's stack; ours stays untouched while the child runs on it.
  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;

  ChildStart start{engine.c_str(), argv.data(), pipes[0].fd[0], pipes[1].fd[1],
                   pipes[2].fd[1], ::getpid()};
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  // CLONE_VFORK: we go on once the child has exec'd or exited.
  pid = ::clone(child_main, static_cast<char*>(stack) + kStack,
                CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return clone_error;
  // The child's ends belong to the child alone.
  ::close(pipes[0].take(0));
  ::close(pipes[1].take(1));
  ::close(pipes[2].take(1));
  if (start.error != 0) {
    ::waitpid(pid, nullptr, 0);
    return start.error;
  }
  return 0;
}

asio::awaitable<void> wait_exit(bp::process& proc, boost::system::error_code& ec) {
  std::tie(ec, std::ignore) =
      co_await proc.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<EngineOutcome> run_engine(std::filesystem::path engine,
                                          std::vector<std::string> args) {
  EngineOutcome outcome;
  if (engine.empty()) {
    // The host could not find its own executable at start; ask again for
    // the reason so the caller sees why.
    try {
      locate_engine();
      outcome.error = "failed to locate tts_engine sidecar: engine path unknown";
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    co_return outcome;
  }

  auto executor = co_await asio::this_coro::executor;
  PipeFds pipes[3];
  pid_t pid = -1;
  if (int rc = spawn_engine(engine, args, pipes, pid); rc != 0) {
    outcome.error = "failed to run tts_engine sidecar: " +
                    os_error(std::error_code(rc, std::system_category()));
    co_return outcome;
  }
  // From here the process object owns the child: should this run be
  // abandoned, its destructor kills and reaps the engine.
  bp::process proc(executor, pid);
  asio::readable_pipe out(executor, pipes[1].take(0));
  asio::readable_pipe err(executor, pipes[2].take(0));
  // The engine never reads its input; closing it at once lets one that
  // tries see end-of-file instead of waiting forever.
  ::close(pipes[0].take(1));

  std::string out_text, err_text;
  boost::system::error_code wait_ec;
  co_await (drain(out, out_text) && drain(err, err_text) &&
            wait_exit(proc, wait_ec));

  int status = proc.native_exit_code();
  bool exited = !wait_ec && WIFEXITED(status);
  if (exited && WEXITSTATUS(status) == 0) {
    outcome.ok = true;
    outcome.output = lossy_utf8(out_text);
    co_return outcome;
  }
  // Trimmed by the Unicode White_Space property: any blank around the
  // engine's message goes.
  outcome.error = std::string(trim_white_space(lossy_utf8(err_text)));
  if (outcome.error.empty()) {
    outcome.error = "tts_engine exited with status ";
    outcome.error += exited ? "Some(" + std::to_string(WEXITSTATUS(status)) + ")"
                            : std::string("None");
  }
  co_return outcome;
}

}  // namespace narrafon
