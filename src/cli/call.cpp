#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "cli/cli.hpp"
#include "cli/json_input.hpp"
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

// Standard input whole, read in large blocks (a script can be many
// megabytes; going through the stream a character at a time cost most of a
// long call). Grown with realloc, which moves a large block's pages rather
// than copying its bytes, and never zero-filled.
struct InputBuffer {
  char* data = nullptr;
  std::size_t size = 0;
  InputBuffer() = default;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() { std::free(data); }
};

bool read_stdin(InputBuffer& in) {
  struct stat st {};
  std::size_t capacity = 1 << 20;
  // One block beyond a known size, so the end shows in the last read.
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    capacity += static_cast<std::size_t>(st.st_size);
  for (;;) {
    if (!in.data || in.size == capacity) {
      if (in.data) capacity *= 2;
      char* bigger = static_cast<char*>(std::realloc(in.data, capacity));
      if (!bigger) {
        errno = ENOMEM;
        return false;
      }
      in.data = bigger;
    }
    ssize_t n = ::read(STDIN_FILENO, in.data + in.size, capacity - in.size);
    if (n > 0) {
      in.size += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

int cli_call(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::cerr << "usage: narrafon-cli call COMMAND [JSON|-]\n";
    return 2;
  }
  json input;
  try {
    if (args.size() == 3 && args[2] == "-") {
      InputBuffer in;
      if (!read_stdin(in)) {
        std::cerr << "cannot read the JSON arguments from standard input: "
                  << std::strerror(errno) << "\n";
        return 2;
      }
      auto quick = parse_json_quickly({in.data, in.size});
      input = quick ? std::move(*quick) : json::parse(in.data, in.data + in.size);
    } else {
      input = json::parse(args.size() == 3 ? args[2] : std::string("{}"));
    }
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
    // Straight into standard output's buffer: a long result is never held
    // twice as one string.
    nlohmann::detail::serializer<json> out(nlohmann::detail::output_adapter<char>(std::cout), ' ',
                                           json::error_handler_t::replace);
    out.dump(reply.value, false, false, 0);
    std::cout << std::endl;
    return 0;
  }
  std::cerr << reply.error << std::endl;
  return 1;
}

}  // namespace narrafon
