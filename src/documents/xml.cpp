/*
 * Turns bytes into a libxml2 tree and offers small functions to walk it. Each parse readies the
 * library, checks the size, parses in recovery mode, then refuses a result with no root element,
 * with entities of its own, or from a parser that stopped early. The XHTML route rewrites named
 * characters in the bytes and then takes the XML route. Nodes and name views are borrowed from the
 * returned Doc and die with it; attribute values and text are copies.
 */
#include "documents/xml.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>

#include <climits>
#include <mutex>
#include <new>

#include "documents/document.hpp"

namespace narrafon::xml {
namespace {

// Threads that arrive together wait here until the first has finished, so none parses on a
// half-initialised library.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

const char* chars(std::string_view s) { return s.data(); }

// libxml2 takes the length as an int. This must run before the casts in the parse functions, where
// a larger size would turn into a wrong or negative length.
void check_size(std::string_view bytes, const std::string& what) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    throw DocumentError(what + " is too large to read.");
}

// Looks at general and parameter entities in both subsets. A document without a DTD has null in
// both places and passes, and so does a plain DOCTYPE that declares nothing.
void refuse_own_entities(const Doc& doc, const std::string& what) {
  for (xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
    if (dtd && ((dtd->entities && xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities)) > 0) ||
                (dtd->pentities && xmlHashSize(static_cast<xmlHashTablePtr>(dtd->pentities)) > 0)))
      throw DocumentError(what + " declares its own XML entities, which are not read.");
  }
}

// Frees a parser context on scope exit.
struct Context {
  xmlParserCtxtPtr ctxt;
  ~Context() {
    if (ctxt) xmlFreeParserCtxt(ctxt);
  }
};

// Recovery mends what it can and reads on; but some faults (elements
// nested deeper than libxml2 follows) stop the parser part-way, and what it
// hands back then silently lacks the rest of the text. A stopped parser
// has disabled its callbacks, which recovery otherwise never does.
void refuse_stopped(const xmlParserCtxtPtr ctxt, const std::string& what) {
  if (ctxt->disableSAX != 0)
    throw DocumentError(what + " cannot be read to its end: it is damaged or nests its elements "
                        "too deeply.");
}

}  // namespace

Doc parse_xml(std::string_view bytes, const std::string& what) {
  init_once();
  check_size(bytes, what);
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: entities stay
  // references and libxml2 keeps its amplification and depth limits.
  Context parser{xmlNewParserCtxt()};
  if (!parser.ctxt) throw std::bad_alloc();
  Doc doc(xmlCtxtReadMemory(parser.ctxt, chars(bytes), static_cast<int>(bytes.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                XML_PARSE_RECOVER | XML_PARSE_NOCDATA));
  // In recovery mode a damaged input can still yield a tree, so a missing root, not a parse error,
  // is what marks the input as not XML. An empty input ends here too.
  if (!doc || !xmlDocGetRootElement(doc.get())) throw DocumentError(what + " is not XML.");
  refuse_own_entities(doc, what);
  refuse_stopped(parser.ctxt, what);
  return doc;
}

Doc parse_html(std::string_view bytes, const std::string& what) {
  init_once();
  check_size(bytes, what);
  // Without a declared character set libxml2 assumes Latin-1; pages and
  // books written today are UTF-8.
  std::string head(bytes.substr(0, 2048));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The word counts wherever it stands in the first 2048 bytes, and so does a UTF-16 byte order
  // mark at the very start. In these cases libxml2 gets a null encoding and picks the character
  // set itself; otherwise UTF-8 is imposed.
  const bool declared = head.find("charset") != std::string::npos ||
                        head.find("encoding=") != std::string::npos ||
                        bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
  Context parser{htmlNewParserCtxt()};
  if (!parser.ctxt) throw std::bad_alloc();
  Doc doc(htmlCtxtReadMemory(parser.ctxt, chars(bytes), static_cast<int>(bytes.size()), nullptr,
                             declared ? nullptr : "UTF-8",
                             HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                 HTML_PARSE_RECOVER));
  if (!doc || !xmlDocGetRootElement(doc.get())) throw DocumentError(what + " is not HTML.");
  refuse_own_entities(doc, what);
  refuse_stopped(parser.ctxt, what);
  return doc;
}

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// HTML's named characters as numeric references, and a "&" that starts no
// reference as "&amp;". XML's own five names, numeric references and
// CDATA sections stay as they are.
std::string html_references_as_numbers(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 64);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t amp = bytes.find('&', i);
    const std::size_t cdata = bytes.find("<![CDATA[", i);
    // npos is the largest value, so this holds just when a CDATA section starts before the next
    // "&". The section is copied whole, with 3 for the length of "]]>"; an unclosed one takes the
    // rest of the input.
    if (cdata < amp) {
      const std::size_t end = bytes.find("]]>", cdata);
      const std::size_t to = end == std::string_view::npos ? bytes.size() : end + 3;
      out.append(bytes.substr(i, to - i));
      i = to;
      continue;
    }
    if (amp == std::string_view::npos) {
      out.append(bytes.substr(i));
      break;
    }
    out.append(bytes.substr(i, amp - i));
    std::size_t end = amp + 1;
    if (end < bytes.size() && bytes[end] == '#') {
      out += '&';  // numeric: XML reads it
      i = amp + 1;
      continue;
    }
    while (end < bytes.size() && end - amp <= 32 && is_name_char(bytes[end])) ++end;
    // At most 32 characters: the scan above gives up on longer runs, which then lack their ";" and
    // count as a bare "&". For "&rsquo;" the name is "rsquo" and end stands on the ";".
    const std::string name(bytes.substr(amp + 1, end - amp - 1));
    const bool closed = end < bytes.size() && bytes[end] == ';' && !name.empty();
    if (closed && (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")) {
      out.append(bytes.substr(amp, end + 1 - amp));
    } else if (const htmlEntityDesc* known = closed ? htmlEntityLookup(BAD_CAST name.c_str()) : nullptr) {
      // "&nbsp;" becomes "&#160;", which XML reads without any declaration.
      out += "&#" + std::to_string(known->value) + ";";
    } else if (closed) {
      out.append(bytes.substr(amp, end + 1 - amp));  // unknown: XML decides, as before
    } else {
      // "AT&T" becomes "AT&amp;T": going on right after the "&" leaves the letters to be copied
      // next round, and lets another "&" close behind be judged by itself.
      out += "&amp;";
      i = amp + 1;
      continue;
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

Doc parse_xhtml(std::string_view bytes, const std::string& what) {
  if (bytes.find('&') == std::string_view::npos) return parse_xml(bytes, what);
  return parse_xml(html_references_as_numbers(bytes), what);
}

std::string_view local_name(const xmlNode* n) {
  return n && n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

// ASCII case is ignored and so is any namespace; attr() below compares names exactly.
bool is(const xmlNode* n, std::string_view local) {
  if (!n || n->type != XML_ELEMENT_NODE) return false;
  const std::string_view name = local_name(n);
  if (name.size() != local.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(local[i])))
      return false;
  return true;
}

namespace {
// A value may be spread over several child nodes; other kinds, such as an unresolved entity
// reference, add nothing.
std::string attr_value(const xmlAttr* a) {
  std::string out;
  for (const xmlNode* c = a->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      out += reinterpret_cast<const char*>(c->content);
  return out;
}
}  // namespace

std::string attr(const xmlNode* n, std::string_view local) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = n->properties; a; a = a->next)
    if (a->name && std::string_view(reinterpret_cast<const char*>(a->name)) == local)
      return attr_value(a);
  return {};
}

std::string attr_ns(const xmlNode* n, std::string_view local, std::string_view ns) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = n->properties; a; a = a->next)
    if (a->name && std::string_view(reinterpret_cast<const char*>(a->name)) == local && a->ns &&
        a->ns->href && std::string_view(reinterpret_cast<const char*>(a->ns->href)) == ns)
      return attr_value(a);
  return {};
}

xmlNode* child(const xmlNode* n, std::string_view local) {
  if (!n) return nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (is(c, local)) return c;
  return nullptr;
}

std::vector<xmlNode*> children(const xmlNode* n, std::string_view local) {
  std::vector<xmlNode*> out;
  if (!n) return out;
  for (xmlNode* c = n->children; c; c = c->next)
    if (is(c, local)) out.push_back(c);
  return out;
}

xmlNode* find(xmlNode* n, std::string_view local) {
  // Iterative, so a deeply nested document cannot exhaust the stack.
  xmlNode* cur = n;
  while (cur) {
    if (is(cur, local)) return cur;
    // Descends through elements alone: an entity reference's child is the entity's declaration,
    // whose parent link does not lead back here. The climb below stops at n, so n's own siblings
    // are never visited.
    if (cur->children && cur->type == XML_ELEMENT_NODE) {
      cur = cur->children;
      continue;
    }
    while (cur && cur != n && !cur->next) cur = cur->parent;
    if (!cur || cur == n) return nullptr;
    cur = cur->next;
  }
  return nullptr;
}

std::vector<xmlNode*> all(xmlNode* n, std::string_view local) {
  std::vector<xmlNode*> out;
  xmlNode* cur = n;
  while (cur) {
    if (is(cur, local)) out.push_back(cur);
    if (cur->children && cur->type == XML_ELEMENT_NODE) {
      cur = cur->children;
      continue;
    }
    while (cur && cur != n && !cur->next) cur = cur->parent;
    if (!cur || cur == n) break;
    cur = cur->next;
  }
  return out;
}

// Pieces are joined with nothing between them before spaces are collapsed: "<b>a</b>c" gives "ac".
std::string text(const xmlNode* n) {
  std::string raw;
  const xmlNode* cur = n ? n->children : nullptr;
  while (cur) {
    if ((cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) && cur->content)
      raw += reinterpret_cast<const char*>(cur->content);
    if (cur->children && cur->type == XML_ELEMENT_NODE) {
      cur = cur->children;
      continue;
    }
    while (cur && cur != n && !cur->next) cur = cur->parent;
    if (!cur || cur == n) break;
    cur = cur->next;
  }
  return collapse_spaces(raw);
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    // A no-break space is the two bytes C2 A0 in UTF-8; the extra step keeps A0 from being copied
    // alone.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      white = true;
      ++i;
    }
    if (white) {
      // Remembered, not written: leading space is dropped since out is still empty, and trailing
      // space since no character follows it. "  a \n b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace narrafon::xml
