// DOCX (Office Open XML): the body's paragraphs in order, a paragraph in a
// "Heading 1" or "Heading 2" style (or at outline level 1 or 2) starting a
// chapter, and the core properties for title, author and language.
#include <algorithm>
#include <map>

#include "documents/readers.hpp"
#include "documents/spoken_text.hpp"
#include "documents/xml.hpp"
#include "documents/zip.hpp"

namespace narrafon {
namespace {

constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string w_val(const xmlNode* n) { return xml::attr_ns(n, "val", kWordNamespace); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The heading level a style gives its paragraphs, from its name or its
// outline level, and the style it is based on.
struct StyleInfo {
  int level = 0;
  std::string based_on;
};

// "heading 1" to "heading 9" (Word stores the English name whatever the
// language of its user interface); 0 for any other style.
int level_of_name(const std::string& name) {
  const std::string n = lower(name);
  for (const char* prefix : {"heading ", "heading"})
    if (n.rfind(prefix, 0) == 0 && n.size() == std::string(prefix).size() + 1 &&
        n.back() >= '1' && n.back() <= '9')
      return n.back() - '0';
  return 0;
}

int level_of_outline(const xmlNode* ppr) {
  const xmlNode* outline = xml::child(ppr, "outlineLvl");
  if (!outline) return 0;
  const std::string v = w_val(outline);
  // Level 9 in Word's numbering (8 here) means body text.
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '7') return v[0] - '0' + 1;
  return 0;
}

std::map<std::string, StyleInfo> read_styles(ZipReader& zip, const ImportLimits& limits,
                                             std::string& language) {
  std::map<std::string, StyleInfo> styles;
  auto bytes = zip.read("word/styles.xml", limits.max_xml_bytes);
  if (!bytes) return styles;
  xml::Doc doc = xml::parse_xml(*bytes, "The DOCX style sheet");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (xmlNode* defaults = xml::child(root, "docDefaults"))
    if (xmlNode* lang = xml::find(defaults, "lang")) language = w_val(lang);
  for (xmlNode* style : xml::children(root, "style")) {
    StyleInfo info;
    info.level = level_of_name(w_val(xml::child(style, "name")));
    if (!info.level) info.level = level_of_outline(xml::child(style, "pPr"));
    info.based_on = w_val(xml::child(style, "basedOn"));
    styles[xml::attr_ns(style, "styleId", kWordNamespace)] = info;
  }
  return styles;
}

int style_level(const std::map<std::string, StyleInfo>& styles, std::string id) {
  // Follow "based on" a few steps: a custom style built on Heading 1 heads
  // chapters too.
  for (int step = 0; step < 8 && !id.empty(); ++step) {
    auto it = styles.find(id);
    if (it == styles.end()) break;
    if (it->second.level) return it->second.level;
    id = it->second.based_on;
  }
  return level_of_name(id);
}

// The spoken text of one paragraph: its runs' text, tabs and breaks as
// spaces; deleted revisions, field codes and note references left out.
std::string paragraph_text(xmlNode* p) {
  std::string raw;
  std::vector<xmlNode*> stack{p};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = xml::local_name(n);
    if (name == "t") {
      for (xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE && c->content) raw += reinterpret_cast<const char*>(c->content);
      continue;
    }
    if (name == "tab" || name == "br" || name == "cr") {
      raw += ' ';
      continue;
    }
    if (name == "noBreakHyphen") {
      raw += '-';
      continue;
    }
    if (name == "delText" || name == "instrText" || name == "del" || name == "footnoteReference" ||
        name == "endnoteReference" || name == "pPr" || name == "rPr" || name == "txbxContent")
      continue;
    std::vector<xmlNode*> kids;
    for (xmlNode* c = n->children; c; c = c->next) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return xml::collapse_spaces(raw);
}

}  // namespace

ImportedDocument read_docx(const std::filesystem::path& path, const ImportOptions& options) {
  const ImportLimits& limits = options.limits;
  ZipReader zip(path, "DOCX", limits);
  auto body_bytes = zip.read("word/document.xml", limits.max_xml_bytes);
  if (!body_bytes) throw DocumentError("This file is not a valid DOCX (it has no word/document.xml).");

  ImportedDocument result;
  std::string style_language;
  const auto styles = read_styles(zip, limits, style_language);
  if (auto core = zip.read("docProps/core.xml", limits.max_xml_bytes)) {
    xml::Doc doc = xml::parse_xml(*core, "The DOCX properties");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    result.title = xml::text(xml::child(root, "title"));
    result.author = xml::text(xml::child(root, "creator"));
    result.language = xml::text(xml::child(root, "language"));
  }
  if (result.language.empty()) result.language = style_language;

  xml::Doc doc = xml::parse_xml(*body_bytes, "The DOCX body");
  xmlNode* body = xml::find(xmlDocGetRootElement(doc.get()), "body");
  std::vector<SpokenBlock> blocks;
  // Paragraphs in document order, those inside tables included.
  for (xmlNode* p : xml::all(body, "p")) {
    // A paragraph in another's text box comes in its own turn.
    std::string text = paragraph_text(p);
    if (text.empty()) continue;
    xmlNode* ppr = xml::child(p, "pPr");
    int level = style_level(styles, w_val(xml::child(ppr, "pStyle")));
    if (int outline = level_of_outline(ppr)) level = outline;
    if (level) text = with_full_stop(std::move(text));
    blocks.push_back(SpokenBlock{level, std::move(text), {}});
  }
  add_chapters(result, chapters_by_heading(blocks, 2, result.title), limits);
  return result;
}

}  // namespace narrafon
