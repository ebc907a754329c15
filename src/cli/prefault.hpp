#pragma once
// Maps the pages of a large block about to be written in one call, rather
// than through a fault per page as each is first touched: on a virtual
// machine every fault is an exit to the host, and a long script's text
// passes through tens of megabytes of fresh memory. A kernel without this
// request (before 5.14) refuses it, and the pages then fault as usual.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace narrafon {

inline void prefault(void* data, std::size_t size) {
  constexpr std::size_t kWorthIt = 256 * 1024;
  if (size < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace narrafon
