#include "sidecar.hpp"

#include <sys/wait.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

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
  asio::writable_pipe in(executor);
  asio::readable_pipe out(executor);
  asio::readable_pipe err(executor);

  std::optional<bp::process> proc;
  try {
    proc.emplace(executor, boost::filesystem::path(engine.native()), args,
                 bp::process_stdio{in, out, err});
  } catch (const boost::system::system_error& e) {
    outcome.error = "failed to run tts_engine sidecar: " + os_error(e.code());
    co_return outcome;
  }
  // The engine never reads its input; closing it at once lets one that
  // tries see end-of-file instead of waiting forever.
  boost::system::error_code ignored;
  in.close(ignored);

  std::string out_text, err_text;
  boost::system::error_code wait_ec;
  co_await (drain(out, out_text) && drain(err, err_text) &&
            wait_exit(*proc, wait_ec));

  int status = proc->native_exit_code();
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
