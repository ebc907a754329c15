/*
 * Turns a parsed XML or HTML tree into blocks of spoken text, and lists of blocks into chapters.
 * spoken_blocks runs a Walker over the tree; it passes over the elements that dropped() picks out,
 * collects text in raw and closes a block at the start and end of each block element.
 * add_chapters_by_heading then settles the title, cuts the blocks at their headings and hands the
 * result to add_chapters, which leaves out chapters without words and holds the text to its limit.
 * A Walker lives for one call, while the ImportedDocument gathers chapters over repeated calls.
 */
#include "documents/spoken_text.hpp"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>

#include "documents/xml.hpp"

namespace narrafon {
namespace {

constexpr const char* kOpsNamespace = "http://www.idpf.org/2007/ops";

// Never spoken: code, presentation, forms, media, the document head and
// site navigation.
constexpr std::string_view kSkipped[] = {
    "script", "style", "noscript", "template", "head", "title", "svg", "math", "audio",
    "video", "object", "embed", "iframe", "canvas", "button", "input", "select", "textarea",
    "nav", "img", "picture", "map", "rt", "rp"};

// Each starts a block of its own.
constexpr std::string_view kBlocks[] = {
    "p", "div", "li", "dt", "dd", "blockquote", "pre", "tr", "figcaption", "caption",
    "section", "article", "header", "footer", "main", "aside", "ul", "ol", "dl", "table",
    "thead", "tbody", "tfoot", "figure", "address", "center", "body", "hr", "br", "h1", "h2",
    "h3", "h4", "h5", "h6", "hgroup", "details", "summary", "fieldset", "legend", "form"};

// epub:type and role tokens of footnote references, notes and page marks.
constexpr std::string_view kDroppedTypes[] = {
    "noteref", "pagebreak", "footnote", "footnotes", "endnote", "endnotes", "rearnote",
    "rearnotes", "doc-noteref", "doc-pagebreak", "doc-footnote", "doc-endnote", "doc-endnotes",
    "doc-pagelist", "pagelist"};
constexpr std::string_view kDroppedClasses[] = {"pagenum", "page-number", "pagenumber", "noteref",
                                           "footnote-ref", "fnref"};

// Compares exactly, so callers lower the word first; the lists are all in lower case.
bool in(std::string_view word, const auto& list) {
  for (std::string_view w : list)
    if (word == w) return true;
  return false;
}

// Whether a space-separated attribute value holds one of the words, in any
// letter case.
bool has_token(std::string_view value, const auto& list) {
  // Whole words only: "Fnref small" matches "fnref", but "fnref-small" does not.
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    std::size_t j = i;
    while (j < value.size() && !std::isspace(static_cast<unsigned char>(value[j]))) ++j;
    if (j > i) {
      std::string word(value.substr(i, j - i));
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (in(word, list)) return true;
    }
    i = j;
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int heading_level(const xmlNode* n) {
  const std::string name = lower(xml::local_name(n));
  // The digit test keeps out "hr", which has the same length and first letter.
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
  return 0;
}

// A superscript that holds only a short link is a note marker ("3", "*").
bool is_note_marker(const xmlNode* n) {
  if (!xml::is(n, "sup")) return false;
  if (!xml::find(const_cast<xmlNode*>(n), "a")) return false;
  // Measured in bytes: "[12]" just fits. A superscript with no link, such as the 2 of a square,
  // was already let through above and is spoken.
  return xml::text(n).size() <= 4;
}

// The name must already be in lower case. A true result loses the whole subtree, because the
// Walker does not go into a dropped element.
bool dropped(const xmlNode* n, const std::string& name) {
  if (in(name, kSkipped)) return true;
  // One pass over the attributes; most elements have none or one.
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->name) continue;
    const std::string_view attr_name(reinterpret_cast<const char*>(a->name));
    // The namespace is matched by its address and not its prefix, so a plain type attribute, as on
    // a list, drops nothing.
    const bool ops = a->ns && a->ns->href &&
                     std::string_view(reinterpret_cast<const char*>(a->ns->href)) == kOpsNamespace;
    // Being present is enough, whatever the value.
    if (attr_name == "hidden") return true;
    if (attr_name != "aria-hidden" && attr_name != "type" && attr_name != "role" && attr_name != "class")
      continue;
    std::string value;
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_TEXT_NODE && c->content) value += reinterpret_cast<const char*>(c->content);
    if (attr_name == "aria-hidden" && lower(value) == "true") return true;
    if (attr_name == "type" && ops && has_token(value, kDroppedTypes)) return true;
    if (attr_name == "role" && has_token(value, kDroppedTypes)) return true;
    if (attr_name == "class" && has_token(value, kDroppedClasses)) return true;
  }
  // Left for last, as the one test that looks below the element.
  return name == "sup" && is_note_marker(n);
}

// Splits the code point into groups of six bits behind a lead byte: 0xA0, the no-break space,
// gives 0xC0 | 2 and 0x80 | 0x20, so C2 A0. The value must be a valid code point.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Walker {
  std::vector<SpokenBlock> blocks;
  std::string raw;  // text of the open block, white space not yet collapsed
  int heading = 0;
  bool list_item = false;
  // Ids met since the last block was stored. They wait through empty blocks, so the id of an empty
  // anchor lands on the next block that has text.
  std::vector<std::string> pending_ids;

  void flush() {
    std::string text = xml::collapse_spaces(raw);
    raw.clear();
    if (!text.empty()) {
      if (heading || list_item) text = with_full_stop(std::move(text));
      blocks.push_back(SpokenBlock{heading, std::move(text), std::move(pending_ids)});
      // A moved-from vector has no promised content, so it is cleared before it is used again.
      pending_ids.clear();
    }
  }

  void walk(xmlNode* root) {
    // Iterative with an explicit exit step per element, so nesting depth
    // costs heap, not stack.
    struct Frame {
      // Only elements that were entered get a frame. It keeps the heading and list state from
      // outside the element, to be put back on leaving.
      xmlNode* node;
      bool block;
      int saved_heading;
      bool saved_item;
    };
    std::vector<Frame> stack;
    std::string name;
    xmlNode* cur = root;
    while (cur) {
      bool descend = false;
      if (cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) {
        if (cur->content) raw += reinterpret_cast<const char*>(cur->content);
      } else if (cur->type == XML_ENTITY_REF_NODE) {
        // An entity the external DTD would have defined (&nbsp; in XHTML):
        // the HTML name table gives its character without loading anything.
        if (const htmlEntityDesc* e = htmlEntityLookup(cur->name)) append_utf8(raw, e->value);
      } else if (cur->type == XML_ELEMENT_NODE &&
                 !dropped(cur, name = lower(xml::local_name(cur)))) {
        const bool block = in(name, kBlocks);
        const std::string id = xml::attr(cur, "id");
        // Comes before the id and the heading change, so the text gathered so far goes out with
        // its own ids and level.
        if (block) flush();
        if (!id.empty()) pending_ids.push_back(id);
        // Cells are not blocks, only their row is; without the space "a" and "b" in neighbouring
        // cells would be read as "ab".
        if (name == "td" || name == "th") raw += ' ';
        stack.push_back(Frame{cur, block, heading, list_item});
        // Level 0 changes nothing, so a span or paragraph inside an h2 still counts as heading
        // text.
        if (int level = heading_level(cur)) heading = level;
        if (name == "li" || name == "dt") list_item = true;
        descend = cur->children != nullptr;
        if (descend) {
          cur = cur->children;
          continue;
        }
      }
      // Leave finished elements until one has a next sibling.
      for (;;) {
        // Text nodes and dropped elements have no frame, so they skip this and only move on.
        if (!stack.empty() && stack.back().node == cur) {
          Frame f = stack.back();
          stack.pop_back();
          // Flushed before the old state returns, so the block's text is stored under its own
          // level.
          if (f.block) flush();
          heading = f.saved_heading;
          list_item = f.saved_item;
        }
        // Checked before next, which keeps the walk from straying into the root's siblings.
        if (cur == root) return;
        if (cur->next) {
          cur = cur->next;
          break;
        }
        cur = cur->parent;
        if (!cur) return;
      }
    }
  }
};

}  // namespace

std::vector<SpokenBlock> spoken_blocks(xmlNode* root) {
  Walker w;
  if (root) w.walk(root);
  // Picks up text still open when the root is not itself a block element. A null root gives an
  // empty list.
  w.flush();
  return std::move(w.blocks);
}

std::string with_full_stop(std::string s) {
  // Look past closing quotes and brackets for the last mark.
  std::size_t end = s.size();
  // For 'He said "Go."' the scan stops at the full stop and nothing is added, while "(see below)"
  // ends in a letter and becomes "(see below).".
  while (end > 0) {
    const unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c == '"' || c == '\'' || c == ')' || c == ']') {
      --end;
      continue;
    }
    // ” ’ » are three- or two-byte sequences ending in these bytes.
    if (end >= 3 && (s.compare(end - 3, 3, "\xE2\x80\x9D") == 0 || s.compare(end - 3, 3, "\xE2\x80\x99") == 0)) {
      end -= 3;
      continue;
    }
    if (end >= 2 && s.compare(end - 2, 2, "\xC2\xBB") == 0) {
      end -= 2;
      continue;
    }
    break;
  }
  // Nothing but closing marks, or an empty string, gets no stop.
  if (end == 0) return s;
  const char last = s[end - 1];
  if (std::strchr(".!?:;", last) || (end >= 3 && s.compare(end - 3, 3, "\xE2\x80\xA6") == 0) ||
      (end >= 3 && s.compare(end - 3, 3, "\xE3\x80\x82") == 0))
    return s;
  return s + ".";
}

void append_paragraph(std::string& text, const std::string& paragraph) {
  // Leaving early avoids a blank line with nothing after it.
  if (paragraph.empty()) return;
  if (!text.empty()) text += "\n\n";
  text += paragraph;
}

std::vector<DocumentChapter> chapters_by_heading(const std::vector<SpokenBlock>& blocks,
                                                 int max_level, const std::string& lead_title) {
  std::vector<DocumentChapter> chapters;
  for (const auto& b : blocks) {
    // The heading both names the chapter and opens its text. Headings deeper than max_level fall
    // through and are added as paragraphs.
    if (b.heading && b.heading <= max_level) {
      std::string title = b.text;
      // One stop is taken off, as with_full_stop may have added it; "Wait..." keeps all three.
      if (!title.empty() && title.back() == '.' && (title.size() < 2 || title[title.size() - 2] != '.'))
        title.pop_back();
      chapters.push_back(DocumentChapter{std::move(title), b.text});
      continue;
    }
    // Text before the first heading gets a chapter under lead_title.
    if (chapters.empty()) chapters.push_back(DocumentChapter{lead_title, ""});
    append_paragraph(chapters.back().text, b.text);
  }
  return chapters;
}

bool has_words(const std::string& text, const std::string& title) {
  std::string_view rest(text);
  // The title line alone is not a chapter's worth of speech.
  if (!title.empty() && rest.substr(0, title.size()) == title) {
    const std::size_t line_end = rest.find('\n');
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end);
  }
  for (unsigned char c : rest)
    if (std::isalnum(c) || c >= 0x80) return true;
  return false;
}

void add_chapters(ImportedDocument& doc, std::vector<DocumentChapter> chapters,
                  const ImportLimits& limits) {
  std::uint64_t total = 0;
  // Chapters already in the document count too, so several calls share one limit. Skipped ones add
  // nothing, and a total equal to the limit still passes.
  for (const auto& c : doc.chapters) total += c.text.size();
  for (auto& c : chapters) {
    if (!has_words(c.text, c.title)) {
      ++doc.skippedChapters;
      continue;
    }
    total += c.text.size();
    if (total > limits.max_text_bytes)
      throw DocumentError("The document's text is longer than " +
                          std::to_string(limits.max_text_bytes >> 20) +
                          " MB; it is too long to import.");
    doc.chapters.push_back(std::move(c));
  }
}

void add_chapters_by_heading(ImportedDocument& doc, const std::vector<SpokenBlock>& blocks,
                             const ImportLimits& limits) {
  if (doc.title.empty())
    for (const auto& b : blocks)
      if (b.heading == 1) {
        // The block is spoken as a sentence; a title does not end in its stop.
        doc.title = b.text;
        // back() needs text here; neither Walker::flush nor the Markdown reader stores an empty
        // block.
        if (doc.title.back() == '.') doc.title.pop_back();
        break;
      }
  // Levels 1 and 2 start chapters. The title is settled first because it also names the text
  // before the first heading.
  add_chapters(doc, chapters_by_heading(blocks, 2, doc.title), limits);
}

}  // namespace narrafon
