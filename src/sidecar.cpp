#include "sidecar.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#include "commands/trim.hpp"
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

// Starts the engine with posix_spawn rather than Boost.Process's own
// launcher. That launcher forks and then, in the child, rebuilds the whole
// asio reactor (new epoll, timer and wake-up descriptors, every registered
// descriptor re-added under the reactor's mutexes) before it execs: slow,
// and a child forked while another pool thread holds one of those mutexes
// hangs before exec, taking the caller with it. posix_spawn touches no
// state of ours between clone and exec. The child gets the three pipes as
// its standard streams and no other descriptor, default signal handling
// and no blocked signals. Returns 0 or the errno of the failed start.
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  // Child ends: stdin reads pipes[0], stdout and stderr write the others.
  ::posix_spawn_file_actions_adddup2(&actions, pipes[0].fd[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, pipes[1].fd[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, pipes[2].fd[1], STDERR_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group: Ctrl-C in a terminal reaches only the host,
  // which lets the chunk under way finish before it stops the job.
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);

  int rc = ::posix_spawn(&pid, engine.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // The child's ends belong to the child alone.
  ::close(pipes[0].take(0));
  ::close(pipes[1].take(1));
  ::close(pipes[2].take(1));
  return rc;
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
