// Any bytes as a chunk MP3: the frame walk ends with a finite, non-negative
// duration.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/subtitles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const double ms = narrafon::mp3_duration_ms({reinterpret_cast<const char*>(data), size});
  if (!std::isfinite(ms) || ms < 0) std::abort();
  return 0;
}
