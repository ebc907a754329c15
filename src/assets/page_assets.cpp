#include "assets.hpp"

#include <algorithm>
#include <cctype>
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

namespace {

// The page's build lists the hashes of its inline <script> and <style>
// elements in /csp-hashes.txt, one line per kind: "script 'sha256-...' ...",
// "style ...". Anything else in a line leaves that kind with no hash.
std::string inline_hashes(std::string_view kind) {
  const Asset* list = find_asset("/csp-hashes.txt");
  if (!list) return {};
  std::string_view rest = list->data;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kind) || line.size() <= kind.size() + 1 || line[kind.size()] != ' ')
      continue;
    line.remove_prefix(kind.size() + 1);
    bool plain = std::all_of(line.begin(), line.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || c == '-' || c == '+' ||
             c == '/' || c == '=' || c == ' ';
    });
    return plain ? std::string(line) : std::string();
  }
  return {};
}

}  // namespace

std::string page_csp(std::string_view file_origin) {
  // Only the page's own origin and the local-file origin; nothing remote.
  // The built page draws its first screen before its script runs, from an
  // inline style sheet and a one-line theme script: those elements, and only
  // they, are let in by their hashes, in the "-elem" directives so that
  // inline style and event attributes stay refused. The page sets computed
  // sizes through the style object, which the policy permits.
  static const std::string scripts = inline_hashes("script");
  static const std::string styles = inline_hashes("style");
  std::string files;
  if (!file_origin.empty()) files = " " + std::string(file_origin);
  auto elements = [](const char* directive, const std::string& hashes) {
    return hashes.empty() ? std::string() : std::string(directive) + " 'self' " + hashes + "; ";
  };
  return "default-src 'self'; script-src 'self'; " + elements("script-src-elem", scripts) +
         "style-src 'self'; " + elements("style-src-elem", styles) +
         "img-src 'self'" + files + " data: blob:; "
         "media-src 'self'" + files + " blob: data:; font-src 'self' data:; "
         "connect-src 'self'" + files + "; object-src 'none'; base-uri 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace narrafon
