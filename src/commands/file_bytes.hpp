#pragma once
// Whole-file reads and complete writes with the system's own error codes,
// which the page sees after a fixed prefix.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace narrafon {

// The whole content of `path`; on failure `ec` is set and the result empty.
std::string read_file_bytes(const std::filesystem::path& path,
                            std::error_code& ec);

// An output file opened for writing, created or truncated, closed on scope
// exit. Writes go straight to the file with no buffering of our own.
class OutputFile {
 public:
  OutputFile(const std::filesystem::path& path, std::error_code& ec);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes every byte, retrying short and interrupted writes. Returns the
  // reason on failure, empty on success.
  std::string write_all(std::string_view bytes);
  // Closes now so that a failing close can be reported; empty on success.
  std::string close();

 private:
  int fd_ = -1;
};

}  // namespace narrafon
