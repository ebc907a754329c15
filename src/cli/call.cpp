#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "cli/cli.hpp"
#include "lib.hpp"

namespace narrafon {
namespace {

// Events as JSON lines on standard error, one whole line at a time.
class StderrEvents final : public EventSink {
 public:
  void emit(const std::string& name, const json& payload) override {
    json line = {{"event", name}, {"payload", payload}};
    std::lock_guard lock(mutex_);
    std::cerr << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }

 private:
  std::mutex mutex_;
};

// Standard input whole, read in large blocks straight into one string (a
// script can be many megabytes; going through the stream a character at a
// time cost most of a long call). False on a read error.
bool read_stdin(std::string& text) {
  constexpr std::size_t kBlock = 1 << 20;
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    expected = static_cast<std::size_t>(st.st_size);
  // One block beyond a known size, so the end shows in the last read.
  text.assign(expected + kBlock, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    ssize_t n = ::read(STDIN_FILENO, text.data() + used, text.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      text.resize(used);
      return n == 0;
    }
  }
}

}  // namespace

int cli_call(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::cerr << "usage: narrafon-cli call COMMAND [JSON|-]\n";
    return 2;
  }
  std::string text = args.size() == 3 ? args[2] : "{}";
  if (text == "-" && !read_stdin(text)) {
    std::cerr << "cannot read the JSON arguments from standard input: " << std::strerror(errno)
              << "\n";
    return 2;
  }
  json input;
  try {
    input = json::parse(text);
  } catch (const json::parse_error& e) {
    std::cerr << "invalid JSON arguments: " << e.what() << "\n";
    return 2;
  }

  boost::asio::thread_pool pool(2);
  StderrEvents events;
  GenerationState generation;
  std::filesystem::path engine;
  try {
    engine = locate_engine();
  } catch (const std::exception&) {
    // run_engine reports the missing location when a command needs it.
  }
  App app{events, generation, pool.get_executor(), engine};

  std::promise<Reply> answer;
  dispatch(app, args[1], std::move(input),
           [&answer](Reply r) { answer.set_value(std::move(r)); });
  Reply reply = answer.get_future().get();
  pool.join();
  if (reply.ok) {
    std::cout << reply.value.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    return 0;
  }
  std::cerr << reply.error << std::endl;
  return 1;
}

}  // namespace narrafon
