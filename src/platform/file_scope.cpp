#include "platform/file_scope.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <vector>

#include "platform/mime.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

bool contains_nocase(std::string_view text, std::string_view needle) {
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
  return it != text.end();
}

// Refuses what could step outside a root before the file system is asked:
// parent components, separators that survived one round of URL decoding, and
// embedded NULs (which would cut the path short in the kernel).
bool plainly_unsafe(std::string_view p) {
  if (p.empty() || p.front() != '/') return true;
  if (p.find('\0') != std::string_view::npos) return true;
  if (contains_nocase(p, "%2f") || contains_nocase(p, "%5c")) return true;
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Component-wise, so "/x/com.narrafon.tts-other" is not inside "/x/com.narrafon.tts".
bool is_below(const fs::path& file, const fs::path& root) {
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return f != file.end();
}

std::vector<fs::path> canonical_roots() {
  std::vector<fs::path> roots;
  for (const Root& root : {cache_root(), data_root()}) {
    if (!root.path) continue;
    std::error_code ec;
    auto canon = fs::canonical(*root.path, ec);
    if (!ec) roots.push_back(canon);
  }
  return roots;
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

ScopedFile resolve_scoped_file(std::string_view requested) {
  ScopedFile out;
  if (plainly_unsafe(requested)) {
    out.status = 403;
    return out;
  }
  // Symlinks are resolved before the scope check, so a link inside a root
  // that points elsewhere is judged by where it points. weakly_canonical
  // keeps "outside" answering 403 whether or not the file exists there.
  std::error_code ec;
  fs::path target = fs::weakly_canonical(fs::path(requested), ec);
  if (ec) {
    out.status = 404;
    return out;
  }
  auto roots = canonical_roots();
  bool inside = std::any_of(roots.begin(), roots.end(),
                            [&](const fs::path& r) { return is_below(target, r); });
  if (!inside) {
    out.status = 403;
    return out;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = 404;
    return out;
  }
  // A hard link inside a root can name any file of the same file system,
  // and the product never makes one: a file with a second name is refused.
  if (st.st_nlink > 1) {
    out.status = 403;
    return out;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  out.status = 200;
  out.path = target;
  out.size = size;
  out.mime = std::string(mime_type(target.filename().native()));
  return out;
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size,
                                     bool& unsatisfiable) {
  unsatisfiable = false;
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() <= kUnit.size() || header.substr(0, kUnit.size()) != kUnit)
    return std::nullopt;
  std::string_view spec = trim(header.substr(kUnit.size()));
  // Several ranges would need a multipart answer; the whole file is a
  // permitted answer instead.
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));

  if (a.empty()) {  // "-n": the last n bytes
    std::uint64_t n = 0;
    if (!parse_u64(b, n)) return std::nullopt;
    if (n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    return ByteRange{size - std::min(n, size), size - 1};
  }
  std::uint64_t first = 0;
  if (!parse_u64(a, first)) return std::nullopt;
  std::uint64_t last = 0;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!parse_u64(b, last) || last < first) return std::nullopt;
    if (size > 0) last = std::min(last, size - 1);
  }
  if (first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return ByteRange{first, last};
}

}  // namespace narrafon
