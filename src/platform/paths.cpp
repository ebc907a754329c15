/*
 * Works out the per-user cache and data directories from environment variables alone, leaving the
 * disk untouched, and turns paths, raw bytes and system errors into displayable text.
 */
#include "platform/paths.hpp"

#include <cstdlib>

#include <unicode/unistr.h>

#include "platform/identity.hpp"

namespace narrafon {
namespace {

Root xdg_root(const char* var, const char* fallback) {
  const char* base = std::getenv(var);
  // A relative value counts as unset, as the XDG specification asks: with XDG_CACHE_HOME=tmp and
  // HOME=/home/u the root lies under /home/u/.cache.
  if (base && *base && base[0] == '/')
    return {std::filesystem::path(base) / kIdentifier, {}};
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    return {std::nullopt, std::string("neither $") + var + " nor $HOME is set"};
  return {std::filesystem::path(home) / fallback / kIdentifier, {}};
}

}  // namespace

Root cache_root() { return xdg_root("XDG_CACHE_HOME", ".cache"); }
Root data_root() { return xdg_root("XDG_DATA_HOME", ".local/share"); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // The round trip through UTF-16 does the repair: fromUTF8 substitutes U+FFFD for ill-formed
  // bytes, so what is written back is valid UTF-8.
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

std::string os_error(const std::error_code& ec) {
  // The core's own refusals (a FIFO where a file was expected) have no
  // system number to show.
  if (ec.category() != std::system_category() && ec.category() != std::generic_category())
    return ec.message();
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string path_text(const std::filesystem::path& p) {
  return lossy_utf8(p.native());
}

}  // namespace narrafon
