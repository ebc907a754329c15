#pragma once
// libxml2 set up for documents from strangers: no network, no external DTD,
// no entity substitution, the parser's own size limits left on.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace narrafon::xml {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// `what` names the document in messages ("The EPUB's package file").
// Both refuse a document that declares its own entities: nothing a book
// needs, and the road to entity-expansion attacks.
Doc parse_xml(std::string_view bytes, const std::string& what);
Doc parse_html(std::string_view bytes, const std::string& what);
// A book's XHTML page: XML, but written by hand often enough to use HTML's
// named characters (&rsquo;, &nbsp;) without declaring them, or a bare "&".
// Those are read as HTML would read them instead of being dropped.
Doc parse_xhtml(std::string_view bytes, const std::string& what);

std::string_view local_name(const xmlNode* n);
bool is(const xmlNode* n, std::string_view local);
// An attribute by local name, whatever its namespace; "" when absent.
std::string attr(const xmlNode* n, std::string_view local);
// An attribute in one namespace.
std::string attr_ns(const xmlNode* n, std::string_view local, std::string_view ns);
xmlNode* child(const xmlNode* n, std::string_view local);
std::vector<xmlNode*> children(const xmlNode* n, std::string_view local);
// The first element at or below n with this local name, in document order.
xmlNode* find(xmlNode* n, std::string_view local);
// Every element at or below n with this local name, in document order.
std::vector<xmlNode*> all(xmlNode* n, std::string_view local);
// All text below n, runs of white space made one space, trimmed.
std::string text(const xmlNode* n);

// Runs of XML white space and no-break spaces made one space, trimmed.
std::string collapse_spaces(std::string_view s);

}  // namespace narrafon::xml
