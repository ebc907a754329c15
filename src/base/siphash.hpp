#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds): the hash
// that names cached previews. No system library offers this variant.
#include <cstdint>
#include <string_view>

namespace narrafon {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                        std::string_view bytes);

}  // namespace narrafon
