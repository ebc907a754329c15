// The browser server's request text: query string, cookie header, media
// type, Range header and the scope check of /api/file paths. The input is
// split at its first two newlines into a target, a header value and a path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/http_text.hpp"
#include "platform/file_scope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto next = [&in] {
    auto nl = in.find('\n');
    std::string_view part = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    return part;
  };
  const std::string_view target = next(), header = next(), path = in;

  narrafon::url_decode(target);
  narrafon::query_param(target, "path");
  narrafon::query_param(target, "token");
  narrafon::cookie_value(header, "narrafon_token");
  narrafon::is_json_type(header);

  for (std::uint64_t file_size : {0ull, 1ull, 10ull, 1ull << 40}) {
    bool unsatisfiable = false;
    auto range = narrafon::parse_range(header, file_size, unsatisfiable);
    if (range && (range->first > range->last || range->last >= file_size)) std::abort();
    if (range && unsatisfiable) std::abort();
  }
  // Judged against the roots of a home that does not exist: never a file
  // inside them, and never a crash on the way.
  const auto file = narrafon::resolve_scoped_file(path);
  if (file.status == 200) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_CACHE_HOME", "/nonexistent/narrafon-fuzz/cache", 1);
  setenv("XDG_DATA_HOME", "/nonexistent/narrafon-fuzz/data", 1);
  return 0;
}
