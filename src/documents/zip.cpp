/*
 * Opens a ZIP archive and hands out its members as strings, counting what they unpack to against a
 * budget set at opening. A read looks the member up, checks its declared size and encryption,
 * unpacks it in pieces, and takes its length off the budget on success, so the outcome of a read
 * depends on those before it. Failures are thrown as DocumentError; a missing member is an empty
 * optional.
 */
#include "documents/zip.hpp"

#include <algorithm>

namespace narrafon {
namespace {

constexpr zip_int64_t kMaxMembers = 100000;

std::string megabytes(std::uint64_t bytes) {
  // Rounds down: 1,572,864 bytes are shown as "1 MB".
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes >> 10) + " kB";
}

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path, std::string kind_,
                     const ImportLimits& limits)
    : kind(std::move(kind_)), limit(limits.max_unpacked_bytes), budget(limits.max_unpacked_bytes) {
  int error = 0;
  archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    if (error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS)
      throw DocumentError("This file is not a valid " + kind + " (it is not a ZIP archive).");
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw DocumentError("The " + kind + " could not be opened: " + message + ".");
  }
  // A book has hundreds of members; millions are an attack on memory.
  if (zip_get_num_entries(archive, 0) > kMaxMembers) {
    // The destructor does not run for an object whose constructor throws, so the archive is
    // released by hand.
    zip_discard(archive);
    archive = nullptr;
    throw DocumentError("The " + kind + " has more than " + std::to_string(kMaxMembers) +
                        " members; it is refused.");
  }
}

ZipReader::~ZipReader() {
  if (archive) zip_discard(archive);
}

bool ZipReader::has(const std::string& name) const {
  return zip_name_locate(archive, name.c_str(), 0) >= 0;
}

std::optional<std::string> ZipReader::read(const std::string& name, std::uint64_t max_bytes) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE))
    throw DocumentError("The " + kind + " member " + name + " cannot be read.");
  if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE)
    throw DocumentError("This " + kind + " is encrypted and cannot be read.");
  // With 5 MB of budget left and a max_bytes of 8 MB the cap is 5 MB and the message blames the
  // archive; a tie does so too.
  const std::uint64_t cap = std::min(max_bytes, budget);
  // Named by the limit that binds: the whole archive's or this member's.
  const std::string too_big =
      budget <= max_bytes ? "The " + kind + " unpacks to more than " + megabytes(limit) +
                                " (at its member " + name + "); it is refused."
                          : "The " + kind + " member " + name + " unpacks to more than " +
                                megabytes(max_bytes) + "; it is refused.";
  // Must come before the reserve below, which allocates as much as the member declares.
  if (st.size > cap) throw DocumentError(too_big);
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) throw DocumentError("The " + kind + " member " + name + " cannot be read.");
  std::string out;
  out.reserve(static_cast<std::size_t>(st.size));
  char buffer[1 << 16];
  // The declared size is the sender's word; the bytes that actually come
  // out are counted against the same cap.
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      zip_fclose(file);
      throw DocumentError("The " + kind + " member " + name + " is damaged.");
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // As st.size is within the cap, out can pass it by no more than one buffer before the read
    // ends.
    if (out.size() > st.size) {
      zip_fclose(file);
      throw DocumentError("The " + kind + " member " + name +
                          " unpacks to more than it declares; it is refused.");
    }
  }
  if (zip_fclose(file) != 0)
    throw DocumentError("The " + kind + " member " + name + " is damaged.");
  // Cannot wrap below zero: out is no longer than st.size, which is no more than the budget.
  // Reading a member twice charges it twice.
  budget -= out.size();
  return out;
}

}  // namespace narrafon
