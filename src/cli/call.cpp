#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "cli/cli.hpp"
#include "cli/json_input.hpp"
#include "cli/json_output.hpp"
#include "cli/prefault.hpp"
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
  std::size_t mapped = 0;  // bytes from the start already prefaulted
  InputBuffer() = default;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() { std::free(data); }
};

constexpr std::size_t kAhead = 2 << 20;

bool read_stdin(InputBuffer& in) {
  struct stat st {};
  bool known = ::fstat(STDIN_FILENO, &st) == 0;
  // A larger pipe lets the writer run ahead instead of waking us every
  // 64 KB; refused beyond the system's limit, which is fine.
  if (known && S_ISFIFO(st.st_mode)) ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  std::size_t capacity = 1 << 20;
  // One block beyond a known size, so the end shows in the last read.
  if (known && S_ISREG(st.st_mode) && st.st_size > 0)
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
    // The next stretch is mapped ahead of the read that fills it.
    if (in.size + kAhead / 2 > in.mapped && in.mapped < capacity) {
      std::size_t upto = std::min(capacity, in.mapped + kAhead);
      prefault(in.data + in.mapped, upto - in.mapped);
      in.mapped = upto;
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

// Standard output written in large blocks straight to the descriptor: a
// long answer (a chunked script) is never held whole, and costs one system
// call per megabyte instead of one per stream buffer.
class StdoutBlocks final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  StdoutBlocks() : buffer_(std::make_unique_for_overwrite<char[]>(kSize)) {}

  void write_character(char c) override {
    if (used_ == kSize) flush();
    buffer_[used_++] = c;
  }

  void write_characters(const char* s, std::size_t length) override {
    while (length > 0) {
      if (used_ == kSize) flush();
      std::size_t n = std::min(length, kSize - used_);
      std::memcpy(buffer_.get() + used_, s, n);
      used_ += n;
      s += n;
      length -= n;
    }
  }

  // Writes what is buffered; after a failure the rest is dropped and
  // error() tells why.
  void flush() {
    std::size_t done = 0;
    while (done < used_ && error_ == 0) {
      ssize_t n = ::write(STDOUT_FILENO, buffer_.get() + done, used_ - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        error_ = errno;
      }
    }
    used_ = 0;
  }

  int error() const { return error_; }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

const char* kCallHelp =
    R"(Usage: narrafon-cli call COMMAND [JSON|-]

Run one core command exactly as the page would: JSON is the command's
argument object (from standard input with -, {} when left out). The JSON
result is printed on standard output; progress events go to standard error
as JSON lines, and a command's error is the last line of standard error.

Example:
  narrafon-cli call chunk_text '{"script":"One. Two."}'

Exit status: 0 done, 1 the command failed, 2 bad command line or JSON.

Options:
  -h, --help           show this help
)";

}  // namespace

int cli_call(const std::vector<std::string>& args) {
  // A JSON argument is never a bare word, so --help anywhere means help.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kCallHelp;
      return 0;
    }
  if (args.size() < 2 || args.size() > 3) {
    std::cerr << "usage: narrafon-cli call COMMAND [JSON|-]\n";
    return 2;
  }
  // One call, then the process ends: large blocks (the arguments' text, a
  // script) come from the heap and stay there once freed, so the next
  // ones reuse pages already mapped; fresh pages cost a fault each.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  json input;
  std::string why;
  if (args.size() == 3 && args[2] == "-") {
    InputBuffer in;
    if (!read_stdin(in)) {
      std::cerr << "cannot read the JSON arguments from standard input: "
                << std::strerror(errno) << "\n";
      return 2;
    }
    auto quick = parse_json_quickly({in.data, in.size});
    input = quick ? std::move(*quick) : parse_json({in.data, in.size}, why);
  } else {
    input = parse_json(args.size() == 3 ? args[2] : std::string("{}"), why);
  }
  if (input.is_discarded()) {
    std::cerr << "invalid JSON arguments: " << why << "\n";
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
    std::cout.flush();  // anything a command printed comes first
    auto out = std::make_shared<StdoutBlocks>();
    write_json(out, reply.value);
    out->write_character('\n');
    out->flush();
    if (out->error() != 0) {
      std::cerr << "cannot write the answer to standard output: " << std::strerror(out->error())
                << std::endl;
      return 1;
    }
    return 0;
  }
  std::cerr << reply.error << std::endl;
  return 1;
}

}  // namespace narrafon
