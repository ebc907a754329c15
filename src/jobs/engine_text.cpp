/*
 * Turns a text into the one argument the engine gets: inline when short, otherwise the path of a
 * uniquely named file holding it. The returned object owns that file, so it must outlive the
 * engine's run, and error has to be checked first because argument stays empty on failure.
 */
#include "jobs/engine_text.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/paths.hpp"

namespace narrafon {

// The exchange leaves the source's file name empty, which a plain move does not promise; otherwise
// both destructors could unlink the same file.
EngineText::EngineText(EngineText&& other) noexcept
    : argument(std::move(other.argument)),
      file(std::exchange(other.file, {})),
      error(std::move(other.error)) {}

EngineText& EngineText::operator=(EngineText&& other) noexcept {
  if (this != &other) {
    if (!file.empty()) ::unlink(file.c_str());
    argument = std::move(other.argument);
    file = std::exchange(other.file, {});
    error = std::move(other.error);
  }
  return *this;
}

EngineText::~EngineText() {
  if (!file.empty()) ::unlink(file.c_str());
}

EngineText engine_text(std::string_view text, const std::filesystem::path& folder) {
  EngineText out;
  constexpr std::string_view kOption = "--text=";
  // The option takes 7 bytes, so texts up to 131064 bytes go inline.
  if (kOption.size() + text.size() <= kMaxTextArgument) {
    out.argument.reserve(kOption.size() + text.size());
    out.argument.append(kOption).append(text);
    return out;
  }
  std::string name = (folder / (".text-" + std::to_string(::getpid()) + "-XXXXXX")).native();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  auto fail = [&out](int err) {
    out.error = "failed to write text file: " +
                os_error(std::error_code(err, std::system_category()));
  };
  if (fd < 0) {
    fail(errno);
    return out;
  }
  // Set before the first write, so the destructor also removes a partly written file.
  out.file = name;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? errno : EIO);
      ::close(fd);
      return out;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) {
    fail(errno);
    return out;
  }
  out.argument = "--text-file=" + path_text(out.file);
  return out;
}

}  // namespace narrafon
