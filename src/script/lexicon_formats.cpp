/*
 * Reads pronunciation entries from plain text or PLS XML, writes them out in either form, and
 * merges an imported list into an existing one. read_lexicon_import loads the file and hands its
 * bytes to one of the two parsers. Both pass candidate entries through normalized_entry and
 * lexicon_entry_problem, count refused ones with skip, and set error when the file as a whole
 * cannot be used. merge_lexicon is a separate step that the caller runs on the parsed entries. The
 * two writers leave out entries that are off or have nothing to say.
 */
#include "script/lexicon_formats.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unicode/utf8.h>

namespace narrafon {
namespace {

constexpr const char* kPlsNamespace = "http://www.w3.org/2005/01/pronunciation-lexicon";
// Enough to show what kind of trouble a file has; the count says the rest.
constexpr std::size_t kMaxNotes = 20;

std::string in_quotes(std::string_view s) {
  return "\xE2\x80\x9C" + std::string(s) + "\xE2\x80\x9D";
}

// The counter rises on each call but the notes stop at kMaxNotes, so 50 refused lines give a
// skipped of 50 and 20 notes.
void skip(LexiconImport& import, std::string note) {
  ++import.skipped;
  if (import.notes.size() < kMaxNotes) import.notes.push_back(std::move(note));
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// XML text content as one line: runs of white space become one space.
std::string collapsed(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (is_xml_space(c)) {
      // A space is owed only once something has been written, and it is paid only when another
      // character follows. Both ends therefore come out trimmed: " a \n b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Where the first byte that is not UTF-8 sits, as a line number; 0 if none.
std::size_t first_bad_line(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  std::size_t line = 1;
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      line += p[i] == '\n';
      ++i;
      continue;
    }
    UChar32 c;
    // U8_NEXT moves i past the sequence and makes c negative when it is malformed or cut off by
    // the end. Line ends need counting only in the branch above, since no byte of a longer UTF-8
    // sequence is below 0x80.
    U8_NEXT(p, i, n, c);
    if (c < 0) return line;
  }
  return 0;
}

std::string too_many() {
  return "The file holds more than 100,000 entries, more than a dictionary can hold.";
}

// ---- PLS reading -------------------------------------------------------

bool named(const xmlNode* node, const char* name) {
  // Text and comment nodes sit among the children too, so the type is checked before the name. An
  // element with no namespace at all passes, which lets a lexicon without an xmlns declaration be
  // read.
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0)
    return false;
  // Elements of another vocabulary that happen to share a name are not ours.
  return !node->ns || std::strcmp(reinterpret_cast<const char*>(node->ns->href), kPlsNamespace) == 0;
}

std::string node_text(const xmlNode* node) {
  // libxml2 returns a buffer the caller must free, and it holds the text of nested elements as
  // well.
  std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(node), xmlFree);
  return text ? collapsed(reinterpret_cast<const char*>(text.get())) : std::string();
}

// A missing attribute and an empty one both come back as an empty string. Without ns, only
// attributes that have no namespace are looked at.
std::string attribute(const xmlNode* node, const char* name, const char* ns = nullptr) {
  xmlChar* value = ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                                     reinterpret_cast<const xmlChar*>(ns))
                      : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string out = collapsed(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// The parser context does not free the tree it built, so the document and the context each need an
// owner of their own.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// ---- writing -----------------------------------------------------------

// XML 1.0 allows no C0 control characters but tab and the line ends, which
// entries never hold; the rest are dropped rather than make a broken file.
std::string xml_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
    }
  }
  return out;
}

std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// An explicit name wins over the extension, and an unknown one gives nullopt instead of a guess.
// With no name, .pls and .xml mean PLS and any other extension means text.
std::optional<LexiconFormat> lexicon_format(std::string_view name,
                                            const std::filesystem::path& path) {
  std::string lower;
  for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (lower == "text" || lower == "txt") return LexiconFormat::Text;
  if (lower == "pls") return LexiconFormat::Pls;
  if (!lower.empty()) return std::nullopt;
  std::string ext = path.extension().string();
  for (auto& c : ext) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return ext == ".pls" || ext == ".xml" ? LexiconFormat::Pls : LexiconFormat::Text;
}

LexiconImport parse_lexicon_text(std::string_view bytes) {
  LexiconImport import;
  // This comes before the UTF-8 check because these marks are not valid UTF-8 and would otherwise
  // get the less helpful message below.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    import.error = "The file is UTF-16 text; save it as UTF-8 and import it again.";
    return import;
  }
  // A UTF-8 byte order mark is itself valid UTF-8, so first_bad_line would let it through as part
  // of the first line.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (std::size_t line = first_bad_line(bytes)) {
    import.error = "The file is not UTF-8 text (line " + std::to_string(line) +
                   " holds bytes that are not); save it as UTF-8 and import it again.";
    return import;
  }
  std::size_t number = 0;
  while (!bytes.empty()) {
    // Blank and comment lines are counted too, so the number in a note matches the line in the
    // file.
    ++number;
    const std::size_t eol = bytes.find('\n');
    LexiconEntry whole;
    whole.written = std::string(bytes.substr(0, eol));
    bytes.remove_prefix(eol == std::string_view::npos ? bytes.size() : eol + 1);
    // The whole line goes through as a written form, so that "#" and "=" are looked for in
    // normalized text. The halves go through again after the cut, since "a = b" splits into "a "
    // and " b".
    const std::string line = normalized_entry(std::move(whole)).written;
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "Line " + std::to_string(number) + ": ";
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      skip(import, where + "no \xE2\x80\x9C=\xE2\x80\x9D between what is written and what is said.");
      continue;
    }
    LexiconEntry e;
    e.written = std::string(line.substr(0, eq));
    e.said = std::string(line.substr(eq + 1));
    e = normalized_entry(std::move(e));
    if (std::string why = lexicon_entry_problem(e); !why.empty()) {
      skip(import, where + why);
      continue;
    }
    // Checked before adding, so a file with exactly the maximum is accepted. One valid entry more
    // fails the whole import, and the list is emptied so that no partial one is returned.
    if (import.entries.size() == kMaxLexiconEntries) {
      import.error = too_many();
      import.entries.clear();
      return import;
    }
    import.entries.push_back(std::move(e));
  }
  return import;
}

LexiconImport parse_lexicon_pls(std::string_view bytes) {
  LexiconImport import;
  // Entity declarations are how an XML file grows without bound or reaches
  // for other files; a pronunciation lexicon needs none.
  if (bytes.find("<!ENTITY") != std::string_view::npos) {
    import.error = "The PLS file declares XML entities, which are not read.";
    return import;
  }
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    import.error = "The PLS file could not be read: out of memory.";
    return import;
  }
  // NOCDATA turns CDATA sections into plain text nodes. NOERROR and NOWARNING only silence the
  // reports; the cause is still taken from the context's lastError below.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
      ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), "lexicon.pls", nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
  if (!doc) {
    const xmlError& e = ctxt->lastError;
    std::string why = e.message ? e.message : "unknown error";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    import.error = "The PLS file is not well-formed XML (line " + std::to_string(e.line) +
                   ": " + why + ").";
    return import;
  }
  // The byte search above misses a declaration in a file encoded as UTF-16, for instance, so the
  // parsed declarations are checked as well.
  if (doc->intSubset && doc->intSubset->entities) {
    import.error = "The PLS file declares XML entities, which are not read.";
    return import;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !named(root, "lexicon")) {
    import.error = "The file is not a PLS pronunciation lexicon (its root element is <" +
                   std::string(root ? reinterpret_cast<const char*>(root->name) : "") + ">).";
    return import;
  }
  std::string language = attribute(root, "lang", "http://www.w3.org/XML/1998/namespace");
  // lexicon_pls writes "und" when its entries share no language, so reading that back gives
  // entries for every language again.
  if (language == "und" || language == "x-all") language.clear();
  const std::string root_alphabet = attribute(root, "alphabet");

  std::size_t number = 0;
  for (const xmlNode* lexeme = root->children; lexeme; lexeme = lexeme->next) {
    if (!named(lexeme, "lexeme")) continue;
    ++number;
    const std::string where = "Lexeme " + std::to_string(number) + ": ";
    std::vector<std::string> graphemes;
    std::string alias, preferred, phoneme, alphabet;
    for (const xmlNode* part = lexeme->children; part; part = part->next) {
      if (named(part, "grapheme")) {
        if (std::string g = node_text(part); !g.empty()) graphemes.push_back(std::move(g));
      } else if (named(part, "alias")) {
        std::string a = node_text(part);
        // The first alias with text is the fallback, and the first one marked prefer="true"
        // replaces it. Aliases A, B (preferred) and C (preferred) give B.
        if (alias.empty()) alias = a;
        if (preferred.empty() && attribute(part, "prefer") == "true") preferred = a;
      } else if (named(part, "phoneme") && phoneme.empty()) {
        // The alphabet is read from the same element as the phoneme, so the two stay together in
        // the note.
        phoneme = node_text(part);
        alphabet = attribute(part, "alphabet");
      }
    }
    if (!preferred.empty()) alias = preferred;
    if (graphemes.empty()) {
      skip(import, where + "no <grapheme>.");
      continue;
    }
    if (alias.empty() && phoneme.empty()) {
      skip(import, where + "neither <alias> nor <phoneme> for " + in_quotes(graphemes[0]) + ".");
      continue;
    }
    // Each grapheme becomes an entry of its own with the same said form, so one refused spelling
    // does not cost the others.
    for (const std::string& g : graphemes) {
      LexiconEntry e;
      e.written = g;
      e.language = language;
      if (!alias.empty()) {
        e.said = alias;
      } else {
        // Neither voice source reads phoneme alphabets; keep the entry so
        // the user can write how it sounds and turn it on.
        e.enabled = false;
        // The alphabet named is the phoneme's own, else the root's, else "ipa".
        e.note = "The imported lexicon gives only phonemes (" +
                 (alphabet.empty() ? root_alphabet.empty() ? std::string("ipa") : root_alphabet
                                   : alphabet) +
                 ": " + phoneme +
                 "), which no voice can read: write how it sounds, then turn the entry on.";
      }
      e = normalized_entry(std::move(e));
      if (std::string why = lexicon_entry_problem(e); !why.empty()) {
        skip(import, where + why);
        continue;
      }
      if (import.entries.size() == kMaxLexiconEntries) {
        import.error = too_many();
        import.entries.clear();
        return import;
      }
      import.entries.push_back(std::move(e));
    }
  }
  return import;
}

LexiconImport read_lexicon_import(const std::filesystem::path& path, LexiconFormat format) {
  std::string why;
  // Failure is judged by the message and not by empty bytes: an empty text file is a valid import
  // with no entries.
  const std::string bytes = read_capped_file(path, kMaxLexiconFileBytes, why);
  if (!why.empty()) {
    LexiconImport import;
    import.error = "failed to read dictionary file: " + why;
    return import;
  }
  return format == LexiconFormat::Pls ? parse_lexicon_pls(bytes) : parse_lexicon_text(bytes);
}

LexiconExport lexicon_text(const std::vector<LexiconEntry>& entries) {
  LexiconExport out;
  out.bytes = "# Pronunciation dictionary: what is written = what is said, one per line.\n";
  std::size_t off = 0;
  for (const auto& e : entries) {
    // Entries imported with only phonemes end up here until someone fills in how they sound and
    // turns them on.
    if (!e.enabled || e.said.empty()) {
      ++off;
      continue;
    }
    // The first "=" ends the written form, and a "#" in front makes a comment.
    if (e.written.find('=') != std::string::npos || e.written[0] == '#') {
      ++out.skipped;
      if (out.notes.size() < kMaxNotes)
        out.notes.push_back(in_quotes(e.written) + " cannot be written as a line of text.");
      continue;
    }
    out.bytes += e.written + " = " + e.said + "\n";
    ++out.written;
  }
  // Entries that are off are gathered into one note, which is added even when the notes have
  // reached kMaxNotes.
  if (off) {
    out.skipped += off;
    out.notes.push_back(count_text(off, "entry that is off was", "entries that are off were") +
                        " left out.");
  }
  return out;
}

LexiconExport lexicon_pls(const std::vector<LexiconEntry>& entries) {
  LexiconExport out;
  std::vector<const LexiconEntry*> kept;
  std::size_t off = 0;
  for (const auto& e : entries) {
    if (!e.enabled || e.said.empty())
      ++off;
    else
      kept.push_back(&e);
  }
  // The file gets a language only when all kept entries agree on it. With "de", "de" and "en" it
  // is cleared, and the note below counts all three; entries that had no language lose nothing and
  // are not counted.
  std::string language = kept.empty() ? "" : kept[0]->language;
  for (const auto* e : kept)
    if (e->language != language) language.clear();
  if (language.empty()) {
    const auto lost = std::count_if(kept.begin(), kept.end(),
                                    [](const LexiconEntry* e) { return !e->language.empty(); });
    if (lost)
      out.notes.push_back(count_text(static_cast<std::size_t>(lost), "entry for one language",
                                     "entries for one language") +
                          " will apply to every language: a PLS file has one language.");
  }
  out.bytes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<lexicon version=\"1.0\" xmlns=\"" + std::string(kPlsNamespace) + "\"\n"
      "         alphabet=\"ipa\" xml:lang=\"" + xml_escaped(language.empty() ? "und" : language) +
      "\">\n";
  for (const auto* e : kept) {
    out.bytes += "  <lexeme>\n    <grapheme>" + xml_escaped(e->written) +
                 "</grapheme>\n    <alias>" + xml_escaped(e->said) + "</alias>\n  </lexeme>\n";
    ++out.written;
  }
  out.bytes += "</lexicon>\n";
  if (off) {
    out.skipped += off;
    out.notes.push_back(count_text(off, "entry that is off was", "entries that are off were") +
                        " left out.");
  }
  return out;
}

LexiconMerge merge_lexicon(std::vector<LexiconEntry>& into,
                           const std::vector<LexiconEntry>& imported) {
  LexiconMerge merge;
  // Work happens on a copy, so hitting the limit halfway leaves the caller's dictionary as it was.
  std::vector<LexiconEntry> next = into;
  std::unordered_map<std::string, std::size_t> at;
  std::uint64_t top = 0;
  for (std::size_t k = 0; k < next.size(); ++k) {
    // emplace keeps the first index when two existing entries share a key, so an import updates
    // the earlier one.
    at.emplace(lexicon_entry_key(next[k]), k);
    top = std::max(top, next[k].id);
  }
  for (const auto& e : imported) {
    // next.size() is the index a new entry will get from push_back below. Registering it at once
    // means a repeated key later in the import overwrites that entry and counts as updated.
    auto [it, fresh] = at.emplace(lexicon_entry_key(e), next.size());
    if (!fresh) {
      LexiconEntry& old = next[it->second];
      const std::uint64_t id = old.id;
      old = e;
      // The replaced entry keeps its own id, whatever id the imported one carried.
      old.id = id;
      ++merge.updated;
      continue;
    }
    // Only new keys reach this check, so a full dictionary can still be updated.
    if (next.size() == kMaxLexiconEntries) {
      merge = {};
      merge.error = "The dictionary can hold at most 100,000 entries; importing this file would "
                    "take it past that.";
      return merge;
    }
    next.push_back(e);
    // New ids continue from the highest one present: with ids 3 and 7, the next entries get 8 and
    // 9.
    next.back().id = ++top;
    ++merge.added;
  }
  into = std::move(next);
  return merge;
}

}  // namespace narrafon
