/*
 * Turns the text of a file into a script: size and encoding are checked first, then a name with a
 * Markdown ending sends the text through markdown_to_spoken. That works in three passes whose
 * order matters: blocks that span lines are cut from the whole text, marks at line starts are
 * removed line by line, and inline marks are replaced last. The patterns look for bare line feeds,
 * so line ends are unified before them.
 */
#include "script/spoken_text.hpp"

#include <cstdio>
#include <regex>
#include <vector>

#include "base/app.hpp"
#include "base/utf8.hpp"

namespace narrafon {
namespace {

using std::regex;
namespace rc = std::regex_constants;

// Each call allocates a regex that is never deleted, so callers keep the reference in a static,
// where it stays valid until exit.
const regex& rx(const char* pattern, bool multiline = false) {
  // Patterns are few and fixed; each is compiled once per call site.
  return *new regex(pattern, multiline ? regex::ECMAScript | regex::multiline : regex::ECMAScript);
}

std::string replace_all(const std::string& text, const regex& r, const char* with) {
  return std::regex_replace(text, r, with);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

std::string trim_js(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

bool is_markdown_name(std::string_view name) {
  auto ends = [&](std::string_view ext) {
    if (name.size() < ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      char c = name[name.size() - ext.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != ext[i]) return false;
    }
    return true;
  };
  return ends(".md") || ends(".markdown");
}

std::string markdown_to_spoken(std::string_view markdown) {
  static const regex& crlf = rx("\\r\\n?");
  // Built without multiline, so ^ means the start of the text and a later pair of --- lines is not
  // taken for front matter.
  static const regex& front_matter = rx("^---\\n[\\s\\S]*?\\n---\\n");
  static const regex& fences = rx("^(```|~~~)[^\\n]*\\n[\\s\\S]*?^\\1[^\\n]*$", true);
  static const regex& comments = rx("<!--[\\s\\S]*?-->");
  static const regex& link_definition = rx("^\\s*\\[[^\\]]+\\]:\\s*\\S+");
  static const regex& rule = rx("^\\s*([-*_])(\\s*\\1){2,}\\s*$");
  static const regex& table_rule = rx("^\\s*\\|?\\s*:?-{3,}:?\\s*(\\|\\s*:?-{3,}:?\\s*)*\\|?\\s*$");
  static const regex& setext = rx("^\\s*(=+|-+)\\s*$");
  static const regex& heading_open = rx("^\\s{0,3}#{1,6}\\s+");
  static const regex& heading_close = rx("\\s+#+\\s*$");
  static const regex& quote = rx("^\\s*(>\\s?)+");
  static const regex& list_item = rx("^\\s*([-*+]|\\d+[.)])\\s+(\\[[ xX]\\]\\s+)?");
  static const regex& table_row = rx("^\\s*\\|.*\\|\\s*$");
  static const regex& image = rx("!\\[([^\\]]*)\\]\\([^)]*\\)");
  static const regex& link = rx("\\[([^\\]]+)\\]\\([^)]*\\)");
  static const regex& ref_link = rx("\\[([^\\]]+)\\]\\[[^\\]]*\\]");
  static const regex& autolink = rx("<(https?:[^>\\s]+)>");
  static const regex& html = rx("<\\/?[A-Za-z][^>]*>");
  static const regex& code = rx("`+([^`]+)`+");
  static const regex& strong = rx("(\\*\\*|__)(?=\\S)([\\s\\S]*?\\S)\\1");
  static const regex& emphasis = rx("(^|[^\\w*])[*_](?=\\S)([^*_\\n]*?\\S)[*_](?![\\w*])", true);
  static const regex& strike = rx("~~(?=\\S)([\\s\\S]*?\\S)~~");
  static const regex& escapes = rx("\\\\([\\\\`*_{}[\\]()#+\\-.!|>~])");
  static const regex& trailing = rx("[ \\t]+$", true);
  static const regex& blank_runs = rx("\\n{3,}");

  std::string text = replace_all(std::string(markdown), crlf, "\n");
  text = std::regex_replace(text, front_matter, "", rc::format_first_only);
  text = replace_all(text, fences, "");
  text = replace_all(text, comments, "");
  std::string kept;
  bool first = true;
  for (std::string l : split_lines(text)) {
    // The order of these tests counts: a bare --- also fits table_rule. Caught by rule, it leaves
    // an empty line that keeps the paragraphs around it apart; table_rule would drop the line.
    if (std::regex_search(l, link_definition, rc::match_continuous)) {
      l.clear();
    } else if (std::regex_match(l, rule)) {
      l.clear();
    } else if (std::regex_match(l, table_rule)) {
      continue;  // dropped with its line
    } else if (std::regex_match(l, setext)) {
      l.clear();
    } else {
      l = std::regex_replace(l, heading_open, "", rc::format_first_only);
      l = std::regex_replace(l, heading_close, "", rc::format_first_only);
      l = std::regex_replace(l, quote, "", rc::format_first_only);
      l = std::regex_replace(l, list_item, "", rc::format_first_only);
      if (std::regex_match(l, table_row)) {
        // "| a | | b |" loses its outer bars, splits into "a", "" and "b", and becomes "a, b".
        std::string row = trim_js(l);
        if (!row.empty() && row.front() == '|') row.erase(0, 1);
        if (!row.empty() && row.back() == '|') row.pop_back();
        std::string cells;
        std::size_t start = 0;
        for (;;) {
          const std::size_t bar = row.find('|', start);
          const std::string cell = trim_js(row.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
          if (!cell.empty()) cells += (cells.empty() ? "" : ", ") + cell;
          if (bar == std::string::npos) break;
          start = bar + 1;
        }
        l = cells;
      }
    }
    // The separator goes in front of a line, so a dropped table rule leaves no gap between the
    // header row and the rows below it.
    if (!first) kept += '\n';
    kept += l;
    first = false;
  }
  // Images come before links: link would match the bracketed part of an image and leave its "!"
  // behind, and an image used as a link's text has to shrink to its description first.
  text = replace_all(kept, image, "$1");
  text = replace_all(text, link, "$1");
  text = replace_all(text, ref_link, "$1");
  // An address in angle brackets also fits html, which would delete it, so autolink runs first.
  text = replace_all(text, autolink, "$1");
  text = replace_all(text, html, "");
  text = replace_all(text, code, "$1");
  text = replace_all(text, strong, "$2");
  // The match includes the character before the mark, and $1 puts it back: "say *hi* now" becomes
  // "say hi now". A mark right after a word character does not open emphasis, so snake_case_name
  // stays whole.
  text = replace_all(text, emphasis, "$1$2");
  text = replace_all(text, strike, "$1");
  text = replace_all(text, escapes, "$1");
  // Lines of only spaces must become empty first, or blank_runs would not see them as part of a
  // run of line feeds.
  text = replace_all(text, trailing, "");
  text = replace_all(text, blank_runs, "\n\n");
  return trim_js(text);
}

std::string script_from_file_text(std::string text, std::string_view name, std::string_view label) {
  if (text.size() > kMaxScriptBytes)
    throw CommandError(std::string(label) +
                       " is larger than 10 MB; split it into parts and make one voice-over of each.");
  const std::size_t bad = invalid_utf8_offset(text);
  if (bad != std::string::npos) {
    char byte[8];
    // Without the cast, a byte such as 0xFF would be sign-extended where char is signed and print
    // as eight digits, too long for the buffer.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
    throw CommandError(std::string(label) + " is not UTF-8 text: byte " + byte + " at offset " +
                       std::to_string(bad) + " does not begin a valid UTF-8 character.");
  }
  // The mark has to go before the Markdown step, or front_matter would not find its --- at the
  // very start.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (is_markdown_name(name)) return markdown_to_spoken(text);
  return text;
}

}  // namespace narrafon
