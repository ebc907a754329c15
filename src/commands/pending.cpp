// Commands whose real code has not landed yet. Each owner deletes its
// entries here when it adds the real function in its own file.
#include "commands/commands.hpp"

namespace narrafon {
namespace {
[[noreturn]] void pending(const char* name) {
  throw CommandError(std::string("Command ") + name + " not found");
}
}  // namespace

json cache_size(App&, const json&) { pending("cache_size"); }
json clear_cache(App&, const json&) { pending("clear_cache"); }
json prune_cache(App&, const json&) { pending("prune_cache"); }
boost::asio::awaitable<json> check_connectivity(App&, json) { pending("check_connectivity"); co_return nullptr; }

}  // namespace narrafon
