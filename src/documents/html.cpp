// HTML pages: the body reduced to spoken text, a chapter at every h1 and
// h2, the title from <title> (else the first heading), the author from
// <meta name="author">, the language from the root's lang.
#include "documents/readers.hpp"
#include "documents/spoken_text.hpp"
#include "documents/xml.hpp"

namespace narrafon {

ImportedDocument read_html(const std::filesystem::path& path, const ImportOptions& options) {
  const std::string bytes = read_file_capped(path, options.limits.max_xml_bytes);
  const std::string_view head = std::string_view(bytes).substr(0, 8192);
  if (head.find('\0') != std::string_view::npos && head.substr(0, 2) != "\xFF\xFE" &&
      head.substr(0, 2) != "\xFE\xFF")
    throw DocumentError("This file is not HTML (it holds binary data).");
  xml::Doc doc = xml::parse_html(bytes, "The HTML file");
  xmlNode* root = xmlDocGetRootElement(doc.get());

  ImportedDocument result;
  result.title = xml::text(xml::find(root, "title"));
  for (xmlNode* meta : xml::all(root, "meta"))
    if (xml::attr(meta, "name") == "author") result.author = xml::collapse_spaces(xml::attr(meta, "content"));
  result.language = xml::attr(root, "lang");
  if (result.language.empty()) result.language = xml::attr(root, "xml:lang");

  xmlNode* body = xml::find(root, "body");
  const auto blocks = spoken_blocks(body ? body : root);
  add_chapters_by_heading(result, blocks, options.limits);
  return result;
}

}  // namespace narrafon
