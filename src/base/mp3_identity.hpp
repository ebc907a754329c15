#pragma once
// What ties a loudness record to the MP3 it was measured for. The engine
// writes it, the core checks it; both include this one definition, so the
// two programs cannot come to disagree. Header only: the engine links none
// of the core.
#include <cstdint>
#include <string_view>

namespace narrafon {

// 64-bit FNV-1a over the bytes taken as little-endian 64-bit words, the tail
// byte by byte: cheap enough to check every chunk with. Size alone would
// not do: chunks of one playing length have one size.
inline std::uint64_t mp3_identity(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(bytes[i + b]);
    h = (h ^ word) * kPrime;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return h;
}

}  // namespace narrafon
