#include "assets.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "embedded_files.hpp"
#include "platform/mime.hpp"

namespace narrafon {
namespace {

const std::vector<Asset>& assets() {
  static const std::vector<Asset> list = [] {
    std::vector<Asset> out;
    for (const embedded::File* f = embedded::kFiles; f->path; ++f)
      out.push_back({f->path, mime_type(f->path),
                     {reinterpret_cast<const char*>(f->data), f->size}});
    std::sort(out.begin(), out.end(),
              [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return out;
  }();
  return list;
}

}  // namespace

const Asset* find_asset(std::string_view url_path) {
  const auto& list = assets();
  auto it = std::lower_bound(
      list.begin(), list.end(), url_path,
      [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != list.end() && it->path == url_path ? &*it : nullptr;
}

const Asset& page_asset(std::string_view url_path) {
  if (url_path != "/")
    if (const Asset* a = find_asset(url_path)) return *a;
  if (const Asset* index = find_asset("/index.html")) return *index;
  // A build always embeds an index.html; this keeps a broken build visible
  // instead of undefined.
  static const Asset missing{"/index.html", "text/html; charset=utf-8",
                             "<!doctype html><title>Narrafon TTS 3.0</title>"
                             "<p>The page was not built into this program.</p>"};
  return missing;
}

std::string page_csp(std::string_view file_origin) {
  // Only the page's own origin and the local-file origin; nothing remote,
  // nothing inline. The built page keeps its styles in its style sheet and
  // sets computed sizes through the style object, which the policy permits.
  std::string files;
  if (!file_origin.empty()) files = " " + std::string(file_origin);
  return "default-src 'self'; script-src 'self'; "
         "style-src 'self'; img-src 'self' data: blob:; "
         "media-src 'self'" + files + " blob: data:; font-src 'self' data:; "
         "connect-src 'self'" + files + "; object-src 'none'; base-uri 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace narrafon
