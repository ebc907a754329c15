// Commands whose real code has not landed yet. Each owner deletes its
// entries here when it adds the real function in its own file.
#include "commands/commands.hpp"

namespace narrafon {
namespace {
[[noreturn]] void pending(const char* name) {
  throw CommandError(std::string("Command ") + name + " not found");
}
}  // namespace


}  // namespace narrafon
