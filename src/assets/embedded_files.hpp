#pragma once
// The table the build generates from the page's folder.
#include <cstddef>

namespace narrafon::embedded {

struct File {
  const char* path;  // URL path; nullptr ends the table
  const unsigned char* data;
  std::size_t size;
};

extern const File kFiles[];

}  // namespace narrafon::embedded
