// EPUB 2 and 3: the container names the package file; its spine gives the
// reading order, its metadata the title, author and language, and the
// navigation document (EPUB 3) or NCX (EPUB 2) the chapter titles.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "documents/readers.hpp"
#include "documents/spoken_text.hpp"
#include "documents/xml.hpp"
#include "documents/zip.hpp"

namespace narrafon {
namespace {

constexpr const char* kOpsNamespace = "http://www.idpf.org/2007/ops";

// Font obfuscation (IDPF and Adobe) scrambles embedded fonts only; any
// other encrypted member is DRM.
constexpr const char* kFontObfuscation[] = {"http://www.idpf.org/2008/embedding",
                                            "http://ns.adobe.com/pdf/enc#RC"};

struct ManifestItem {
  std::string href;  // full path inside the archive
  std::string media_type;
  std::string properties;
};

struct TocEntry {
  std::string file;      // full path inside the archive
  std::string fragment;  // "" for the file's start
  std::string title;
};

std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A reference from a member in `base_dir` to a full member path, "" when it
// leaves the archive or points elsewhere (another scheme).
std::string resolve(const std::string& base_dir, const std::string& href) {
  if (href.empty() || href.find("://") != std::string::npos || href[0] == '/') return {};
  std::vector<std::string> parts;
  auto push = [&](const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      std::string part = path.substr(start, slash - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = slash + 1;
    }
    return true;
  };
  if (!push(base_dir) || !push(url_decode(href))) return {};
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string dir_of(const std::string& member) {
  const std::size_t slash = member.rfind('/');
  return slash == std::string::npos ? "" : member.substr(0, slash);
}

std::pair<std::string, std::string> split_fragment(const std::string& href) {
  const std::size_t hash = href.find('#');
  if (hash == std::string::npos) return {href, ""};
  return {href.substr(0, hash), href.substr(hash + 1)};
}

void refuse_drm(ZipReader& zip, const ImportLimits& limits) {
  if (zip.has("META-INF/rights.xml") || zip.has("META-INF/license.lcpl"))
    throw DocumentError("This EPUB is protected by DRM and cannot be read.");
  auto encryption = zip.read("META-INF/encryption.xml", limits.max_xml_bytes);
  if (!encryption) return;
  xml::Doc doc = xml::parse_xml(*encryption, "The EPUB's encryption list");
  xmlNode* cur = xmlDocGetRootElement(doc.get());
  for (xmlNode* data : xml::children(cur, "EncryptedData")) {
    const std::string method = xml::attr(xml::child(data, "EncryptionMethod"), "Algorithm");
    bool font = false;
    for (const char* f : kFontObfuscation) font = font || method == f;
    if (!font) throw DocumentError("This EPUB is protected by DRM and cannot be read.");
  }
}

void read_nav(ZipReader& zip, const std::string& member, const ImportLimits& limits,
              std::vector<TocEntry>& toc) {
  auto bytes = zip.read(member, limits.max_xml_bytes);
  if (!bytes) return;
  xml::Doc doc = xml::parse_xhtml(*bytes, "The EPUB's navigation document");
  const std::string dir = dir_of(member);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The nav whose epub:type is "toc"; the first nav when none says so.
  const auto navs = xml::all(root, "nav");
  xmlNode* nav = navs.empty() ? nullptr : navs.front();
  for (xmlNode* n : navs)
    if (xml::attr_ns(n, "type", kOpsNamespace).find("toc") != std::string::npos) {
      nav = n;
      break;
    }
  if (!nav) return;
  const auto links = xml::all(nav, "a");
  for (xmlNode* a : links) {
    auto [file, fragment] = split_fragment(xml::attr(a, "href"));
    const std::string full = resolve(dir, file);
    const std::string title = xml::text(a);
    if (!full.empty() && !title.empty()) toc.push_back(TocEntry{full, fragment, title});
  }
}

void read_ncx(ZipReader& zip, const std::string& member, const ImportLimits& limits,
              std::vector<TocEntry>& toc) {
  auto bytes = zip.read(member, limits.max_xml_bytes);
  if (!bytes) return;
  xml::Doc doc = xml::parse_xml(*bytes, "The EPUB's NCX table of contents");
  const std::string dir = dir_of(member);
  xmlNode* map = xml::find(xmlDocGetRootElement(doc.get()), "navMap");
  std::vector<xmlNode*> stack;
  auto points = xml::children(map, "navPoint");
  for (auto it = points.rbegin(); it != points.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    xmlNode* p = stack.back();
    stack.pop_back();
    const std::string title = xml::text(xml::child(xml::child(p, "navLabel"), "text"));
    auto [file, fragment] = split_fragment(xml::attr(xml::child(p, "content"), "src"));
    const std::string full = resolve(dir, file);
    if (!full.empty() && !title.empty()) toc.push_back(TocEntry{full, fragment, title});
    auto kids = xml::children(p, "navPoint");
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

bool is_content(const ManifestItem& item) {
  return item.media_type == "application/xhtml+xml" || item.media_type == "text/html" ||
         item.media_type == "application/x-dtbook+xml";
}

}  // namespace

ImportedDocument read_epub(const std::filesystem::path& path, const ImportOptions& options) {
  const ImportLimits& limits = options.limits;
  ZipReader zip(path, "EPUB", limits);
  refuse_drm(zip, limits);

  auto container = zip.read("META-INF/container.xml", limits.max_xml_bytes);
  if (!container) throw DocumentError("This file is not a valid EPUB (it has no META-INF/container.xml).");
  std::string opf_path;
  {
    xml::Doc doc = xml::parse_xml(*container, "The EPUB's container file");
    xmlNode* rootfile = xml::find(xmlDocGetRootElement(doc.get()), "rootfile");
    opf_path = resolve("", xml::attr(rootfile, "full-path"));
  }
  auto opf = opf_path.empty() ? std::nullopt : zip.read(opf_path, limits.max_xml_bytes);
  if (!opf) throw DocumentError("This EPUB names no package file that it contains.");
  xml::Doc package = xml::parse_xml(*opf, "The EPUB's package file");
  xmlNode* root = xmlDocGetRootElement(package.get());
  const std::string base = dir_of(opf_path);

  ImportedDocument result;
  xmlNode* metadata = xml::child(root, "metadata");
  result.title = xml::text(xml::child(metadata, "title"));
  result.author = xml::text(xml::child(metadata, "creator"));
  result.language = xml::text(xml::child(metadata, "language"));

  std::map<std::string, ManifestItem> manifest;
  for (xmlNode* item : xml::children(xml::child(root, "manifest"), "item")) {
    const std::string full = resolve(base, xml::attr(item, "href"));
    if (full.empty()) continue;
    manifest[xml::attr(item, "id")] =
        ManifestItem{full, xml::attr(item, "media-type"), xml::attr(item, "properties")};
  }

  // Titles: the EPUB 3 navigation document, else the NCX the spine names.
  std::vector<TocEntry> toc;
  std::string nav_member;
  for (const auto& [id, item] : manifest)
    if ((" " + item.properties + " ").find(" nav ") != std::string::npos) nav_member = item.href;
  if (!nav_member.empty()) read_nav(zip, nav_member, limits, toc);
  xmlNode* spine = xml::child(root, "spine");
  if (toc.empty()) {
    std::string ncx_id = xml::attr(spine, "toc");
    auto it = manifest.find(ncx_id);
    if (it == manifest.end())
      for (auto i = manifest.begin(); i != manifest.end(); ++i)
        if (i->second.media_type == "application/x-dtbncx+xml") it = i;
    if (it != manifest.end()) read_ncx(zip, it->second.href, limits, toc);
  }

  // Cover: EPUB 3 marks it in the manifest, EPUB 2 in a meta element.
  std::string cover_member;
  for (const auto& [id, item] : manifest)
    if ((" " + item.properties + " ").find(" cover-image ") != std::string::npos) cover_member = item.href;
  if (cover_member.empty()) {
    for (xmlNode* meta : xml::children(metadata, "meta"))
      if (xml::attr(meta, "name") == "cover") {
        auto it = manifest.find(xml::attr(meta, "content"));
        if (it != manifest.end()) cover_member = it->second.href;
      }
  }

  // Spine order; a file the contents point into at several places splits
  // there.
  std::set<std::string> seen;
  std::vector<DocumentChapter> chapters;
  for (xmlNode* ref : xml::children(spine, "itemref")) {
    auto it = manifest.find(xml::attr(ref, "idref"));
    if (it == manifest.end() || !is_content(it->second)) continue;
    // Out of the reading order by the book's own word (pop-up notes,
    // answer keys).
    if (xml::attr(ref, "linear") == "no") continue;
    const ManifestItem& item = it->second;
    if (item.href == nav_member || !seen.insert(item.href).second) continue;
    auto bytes = zip.read(item.href, limits.max_xml_bytes);
    if (!bytes) continue;
    xml::Doc page = item.media_type == "text/html" ? xml::parse_html(*bytes, "A chapter of the EPUB")
                                                   : xml::parse_xhtml(*bytes, "A chapter of the EPUB");
    const auto blocks = spoken_blocks(xmlDocGetRootElement(page.get()));

    std::vector<const TocEntry*> entries;
    for (const auto& e : toc)
      if (e.file == item.href) entries.push_back(&e);
    // The file's own title: the contents' entry for its start, else its
    // first heading, else a number.
    std::string title;
    for (const TocEntry* e : entries)
      if (e->fragment.empty()) {
        title = e->title;
        break;
      }
    std::size_t first_heading = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].heading) {
        first_heading = i;
        break;
      }
    if (title.empty() && !entries.empty()) {
      // The first entry points at an anchor; it still names the file if
      // nothing comes before the anchor.
      title = entries.front()->title;
    }
    if (title.empty() && first_heading < blocks.size()) {
      title = blocks[first_heading].text;
      if (!title.empty() && title.back() == '.') title.pop_back();
    }
    if (title.empty()) title = "Chapter " + std::to_string(chapters.size() + 1);

    // Where each anchor's entry is: a book with thousands of entries into
    // one file must not cost entries times blocks. Of several entries that
    // start at one block, the last one in the contents names it.
    std::unordered_map<std::string_view, std::size_t> entry_at;
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (!entries[k]->fragment.empty()) entry_at[entries[k]->fragment] = k;
    DocumentChapter current{title, ""};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const TocEntry* starts = nullptr;
      std::size_t latest = 0;
      for (const std::string& id : blocks[i].ids)
        if (auto hit = entry_at.find(id); hit != entry_at.end() && (!starts || hit->second > latest)) {
          latest = hit->second;
          starts = entries[latest];
        }
      if (starts && !current.text.empty() && starts->title != current.title) {
        chapters.push_back(std::move(current));
        current = DocumentChapter{starts->title, ""};
      } else if (starts && current.text.empty()) {
        current.title = starts->title;
      }
      append_paragraph(current.text, blocks[i].text);
    }
    chapters.push_back(std::move(current));
  }
  add_chapters(result, std::move(chapters), limits);
  // Written last, so a refused book leaves nothing behind; a cover too
  // large or not an image costs the cover, not the book.
  if (!cover_member.empty() && !options.cover_dir.empty() && !result.chapters.empty()) {
    try {
      if (auto bytes = zip.read(cover_member, limits.max_cover_bytes))
        result.coverPath = save_cover(*bytes, options);
    } catch (const DocumentError&) {
    }
  }
  return result;
}

}  // namespace narrafon
