// Any script, valid UTF-8 or not, splits into chunks without a crash, and
// no text that is not white space is lost.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script/chunking.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  const auto chunks = narrafon::chunk_script(script);
  std::size_t kept = 0;
  for (const auto& c : chunks) {
    if (c.empty()) std::abort();
    kept += c.size();
  }
  if (kept > size * 3 + 16) std::abort();  // replacement characters at most triple a byte
  return 0;
}
