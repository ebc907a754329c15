/*
 * Builds a small EPUB in memory as a list of member names and bytes, and writes such a list to
 * disk as a ZIP. epub3() puts the book together from kContainer, xhtml() pages and a cover;
 * make_zip() takes its result, or any other list, so a test can change members in between. The
 * paths in the container, package and navigation texts must keep matching the member names.
 */
#pragma once
// Tiny documents made at run time for the tests that import them: a ZIP
// written member by member, a 1x1 PNG, and an EPUB 3 with three chapters,
// a blank page, notes out of the reading order and a cover.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace narrafon::fixtures {

namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, std::string>>;

// A ZIP with these members in this order (an EPUB's mimetype first, stored).
inline void make_zip(const fs::path& path, const Members& members) {
  // The ASSERT macros return from this function only, so a caller goes on after a failure unless
  // it checks for one.
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : members) {
    // With the last argument 0 libzip neither copies nor frees the bytes; it reads them in
    // zip_close(), so members must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    if (name == "mimetype") zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A whole 1x1 grey PNG.
inline const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c"
    "\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    67);

inline const char* kContainer =
    R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

// The body goes in unescaped, so it must be well-formed markup. The DOCTYPE matters: plain XML
// does not define &nbsp;, which chapter one uses.
inline std::string xhtml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title>
<style>p { color: red }</style></head><body>)" +
         body + "</body></html>";
}

// The cover bytes can be replaced, but the manifest still declares them as image/png.
inline Members epub3(const std::string& cover_bytes = kPng) {
  // Manifest paths are relative to OEBPS/ and percent-encoded: text/two%20parts.xhtml is the
  // member "OEBPS/text/two parts.xhtml". The spine puts c2 before c1, unlike both the manifest and
  // the table of contents, so a mix-up of these orders shows.
  const std::string opf = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
  <dc:identifier id="id">x</dc:identifier><dc:title>The Three Doors</dc:title>
  <dc:creator>Ada Writer</dc:creator><dc:language>en-GB</dc:language></metadata>
<manifest>
  <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
  <item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/>
  <item id="blank" href="text/blank.xhtml" media-type="application/xhtml+xml"/>
  <item id="c2" href="text/two%20parts.xhtml" media-type="application/xhtml+xml"/>
  <item id="img" href="images/cover.png" media-type="image/png" properties="cover-image"/>
  <item id="notes" href="text/notes.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine><itemref idref="c2"/><itemref idref="c1"/><itemref idref="blank"/><itemref idref="notes" linear="no"/></spine></package>)";
  // The landmarks list comes first, so taking the first nav element yields "Wrong list". The
  // titles differ from the pages' own headings ("The First Door" against "Door One"), which shows
  // where a title came from.
  const std::string nav = xhtml(R"(<nav epub:type="landmarks"><ol><li><a href="text/one.xhtml">Wrong list</a></li></ol></nav>
<nav epub:type="toc"><h1>Contents</h1><ol>
<li><a href="text/one.xhtml">The First Door</a></li>
<li><a href="text/two%20parts.xhtml">The Second Door</a><ol>
  <li><a href="text/two%20parts.xhtml#part-b">The Third Door</a></li></ol></li>
</ol></nav>)");
  // Mixes prose with things that are not prose: one note link marked by epub:type and one only by
  // its sup element, a page number, a script and a footnote. "Keys" has no closing punctuation,
  // "Maps!" has.
  const std::string one = xhtml(R"(<h1>Door One</h1>
<p>Tom&nbsp;Sawyer opened it.<a epub:type="noteref" href="#n1">1</a> Then he left.<sup><a href="#n2">2</a></sup></p>
<span epub:type="pagebreak" id="page7" title="7">7</span>
<script>var spoken = false;</script>
<ul><li>Keys</li><li>Maps!</li></ul>
<aside epub:type="footnote" id="n1">A note that is not read.</aside>)");
  // Two chapters share this file; the second starts at the id part-b, which the navigation links
  // to.
  const std::string two = xhtml(R"(<h1>Door Two</h1><p>Behind the second door was a hall.</p>
<section id="part-b"><h2>Door Three</h2><p>The third door was locked.</p></section>)");
  // The mimetype member has to stay first, as EPUB requires; make_zip() keeps this order.
  return {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", kContainer},
          {"OEBPS/content.opf", opf},
          {"OEBPS/nav.xhtml", nav},
          {"OEBPS/text/one.xhtml", one},
          {"OEBPS/text/blank.xhtml", xhtml("<h1>Intentionally Blank</h1>")},
          {"OEBPS/text/notes.xhtml", xhtml("<p>Answers, out of the reading order.</p>")},
          {"OEBPS/text/two parts.xhtml", two},
          {"OEBPS/images/cover.png", cover_bytes}};
}

}  // namespace narrafon::fixtures
