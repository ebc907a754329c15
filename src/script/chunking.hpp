#pragma once
// Splitting a script at sentence ends and packing whole sentences into the
// pieces the engine speaks one at a time.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace narrafon {

// Most characters (Unicode scalar values) packed into one chunk; a single
// longer sentence is still never cut.
inline constexpr std::size_t kChunkLimit = 400;

// The chunks of `script` in order; empty when it holds no text. Invalid
// UTF-8 becomes U+FFFD.
std::vector<std::string> chunk_script(std::string_view script);

}  // namespace narrafon
