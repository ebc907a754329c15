#include <future>
#include <iostream>
#include <iterator>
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

}  // namespace

int cli_call(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::cerr << "usage: narrafon-cli call COMMAND [JSON|-]\n";
    return 2;
  }
  std::string text = args.size() == 3 ? args[2] : "{}";
  if (text == "-")
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  std::string why;
  json input = parse_json(text, why);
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
    std::cout << reply.value.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    return 0;
  }
  std::cerr << reply.error << std::endl;
  return 1;
}

}  // namespace narrafon
