// The engine's settings file and its endpoint: any text either gives the
// defaults or settings that keep to their ranges, and an endpoint that is
// accepted can go into a request line as it is.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_limits.hpp"
#include "online_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The bounded pass and the real parser agree on what is JSON.
  if (engine::json_within(text, {16, 10'000}) && nlohmann::json::parse(text, nullptr, false).is_discarded())
    std::abort();
  try {
    const engine::EngineSettings s = engine::parse_settings(text);
    if (s.connect_timeout_s < 1 || s.connect_timeout_s > 600 || s.request_timeout_s < 1 ||
        s.request_timeout_s > 600 || s.piece_timeout_s < 1 || s.piece_timeout_s > 3600)
      std::abort();
    try {
      engine::check_request_settings(s);
    } catch (const std::runtime_error&) {
    }
  } catch (const std::runtime_error&) {
  }
  try {
    const engine::Endpoint e = engine::parse_endpoint(text);
    if (e.host.empty() || e.port.empty()) std::abort();
    for (char c : e.path)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '?' || c == '#') std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
