#pragma once
// The page's built files, compiled into the executable.
#include <string_view>

namespace narrafon {

struct Asset {
  std::string_view path;  // URL path, e.g. "/index.html", "/assets/app.js"
  std::string_view mime;  // e.g. "text/html; charset=utf-8"
  std::string_view data;  // the file's bytes
};

// The file at exactly this URL path (query and fragment already removed),
// or nullptr.
const Asset* find_asset(std::string_view url_path);

// What the page's own scheme answers: "/" and every path that names no
// embedded file get "/index.html", so client-side routes survive a reload.
const Asset& page_asset(std::string_view url_path);

// The Content-Security-Policy sent with every page file. `file_origin` is
// the origin that local-file URLs use (the desktop's file scheme, or the
// server's own origin).
std::string page_csp(std::string_view file_origin);

}  // namespace narrafon
