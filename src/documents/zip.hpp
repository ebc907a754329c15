#pragma once
// Members of a ZIP container (EPUB, DOCX) read under one shared budget, so
// a small archive that unpacks to gigabytes is refused before it is read.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "documents/document.hpp"

namespace narrafon {

struct ZipReader {
  // `kind` names the format in messages ("EPUB", "DOCX").
  ZipReader(const std::filesystem::path& path, std::string kind, const ImportLimits& limits);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool has(const std::string& name) const;
  // A member's bytes, nullopt when there is none. Refuses a member whose
  // declared or actual size passes `max_bytes` or the archive's budget.
  std::optional<std::string> read(const std::string& name, std::uint64_t max_bytes);

  zip_t* archive = nullptr;
  std::string kind;
  std::uint64_t limit;   // unpacked bytes allowed in all
  std::uint64_t budget;  // of which still unused  // unpacked bytes still allowed
};

}  // namespace narrafon
