/*
 * Checks the web page compiled into the program against its source folder, and the rules for
 * serving it. The embedded files are compared with those on disk, so the folder must be unchanged
 * since the build. The other tests need no disk: they cover the fallback to the index page, the
 * MIME type table and the content security policy text.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "assets.hpp"
#include "platform/mime.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace narrafon;
using narrafon::test::slurp;

namespace {

// The folder the build embedded: the built page when present, else the
// stand-in test page.
fs::path page_folder() {
  auto dist = test::source_dir() / "ui" / "dist";
  if (fs::exists(dist / "index.html")) return dist;
  return test::source_dir() / "src" / "shell" / "testpage";
}

TEST(Assets, EveryFileOfThePageIsEmbeddedByteForByte) {
  auto root = page_folder();
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // The lookup key is the path below the root with forward slashes and a leading one:
    // assets/a.js becomes /assets/a.js.
    auto url = "/" + fs::relative(entry.path(), root).generic_string();
    const Asset* a = find_asset(url);
    ASSERT_NE(a, nullptr) << url;
    EXPECT_EQ(a->path, url);
    EXPECT_EQ(a->data, slurp(entry.path())) << url;
    EXPECT_EQ(a->mime, mime_type(url));
    ++count;
  }
  // An empty folder would pass the loop without checking anything, so at least two files are
  // required.
  EXPECT_GT(count, 1);
}

TEST(Assets, FallbackServesIndexForRoutes) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  // Addresses are compared, so the fallback must return the index asset itself and not a copy. A
  // missing script and an empty path get it too.
  for (const char* route : {"/", "/podcast", "/library/x", "/nope.js", "", "/assets/"})
    EXPECT_EQ(&page_asset(route), index) << route;
  EXPECT_EQ(find_asset("/podcast"), nullptr);
  EXPECT_EQ(find_asset("/index.html?x=1"), nullptr);  // callers strip the query
}

// The extension counts in either case, and a dot in a folder name is not one: /dir.d/file gets the
// default type.
TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-a1.js", "text/javascript; charset=utf-8"},
      {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-b2.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/a.MP3", "audio/mpeg"},
      {"/x.wasm", "application/wasm"},
      {"/README", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.name), c.mime) << c.name;
}

// A semicolon inside an expected part pins the end of that directive, so a further source added
// after 'self' in script-src fails the test.
TEST(Assets, PolicyAllowsOnlyOwnAndFileOrigins) {
  auto csp = page_csp("narrafon-file://local");
  for (const char* part :
       {"default-src 'self'", "script-src 'self';", "style-src 'self';", "object-src 'none'", "base-uri 'none'",
        "frame-ancestors 'none'", "media-src 'self' narrafon-file://local blob: data:",
        "connect-src 'self' narrafon-file://local;",
        // an imported book's cover is shown from its working folder
        "img-src 'self' narrafon-file://local data: blob:;"})
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  // These searches cover the whole policy, so they work only because the origin passed in contains
  // none of the three strings.
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
  EXPECT_EQ(csp.find("http"), std::string::npos);
  EXPECT_EQ(csp.find("*"), std::string::npos);
  // Without a separate file origin nothing extra is listed.
  EXPECT_NE(page_csp("").find("connect-src 'self';"), std::string::npos);
}

}  // namespace
