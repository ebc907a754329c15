// Command arguments from outside: read with the bounded reader, then
// decoded member by member as the commands do. Every failure is a refusal
// (a discarded value or a CommandError), never a crash.
#include <cstdint>
#include <string_view>

#include "lib.hpp"

using narrafon::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  json args = narrafon::parse_json({reinterpret_cast<const char*>(data), size}, why);
  if (args.is_discarded()) return 0;
  const json copy = args;  // copying and printing recurse: bounded depth keeps them safe
  (void)copy.dump(-1, ' ', false, json::error_handler_t::replace);
  auto attempt = [](auto&& decode) {
    try {
      decode();
    } catch (const narrafon::CommandError&) {
    }
  };
  const char* cmd = "fuzz";
  for (const char* key : {"a", "maxBytes", "chunks", "request", "jobDir"}) {
    attempt([&] { narrafon::arg_string(args, cmd, key); });
    attempt([&] { narrafon::arg_opt_string(args, cmd, key); });
    attempt([&] { narrafon::arg_bool(args, cmd, key); });
    attempt([&] { narrafon::arg_strings(args, cmd, key); });
    attempt([&] { narrafon::arg_opt_strings(args, cmd, key); });
    attempt([&] { narrafon::arg_u64(args, cmd, key); });
    attempt([&] { narrafon::arg_object(args, cmd, key); });
  }
  return 0;
}
