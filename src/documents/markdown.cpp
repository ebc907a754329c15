// Markdown: headings (# and ##, or underlined with = and -) start
// chapters; markup, link addresses, code, comments and footnotes are not
// spoken. A YAML front matter block gives title, author and language.
#include <algorithm>
#include <set>

#include "documents/readers.hpp"
#include "documents/spoken_text.hpp"
#include "documents/xml.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

// A newline is not stripped. The result is a copy, so the view passed in need not outlive the
// call.
std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

bool is_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }
// Bytes from 0x80 up count as word characters, so accented letters in UTF-8 do not break a word.
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80); }

// The index just past the bracket that closes the one at `open`, or npos.
std::size_t closing(std::string_view s, std::size_t open, char a, char b) {
  // Nested pairs raise the depth: in "[a [b] c]" the inner bracket only brings it back to 1, and
  // the result is 9. s[open] must be the opening mark itself.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == a) ++depth;
    if (s[i] == b && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// The labels of the document's link definitions ("[label]: address"), in
// lower case: only these make a lone "[label]" a link.
using LinkLabels = std::set<std::string>;

// Definitions and uses both pass through here, so "[Home]" matches "[home]: address".
std::string lower_label(std::string_view label) {
  std::string out = trim(label);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Inline markup reduced to its words.
std::string inline_text(std::string_view s, const LinkLabels& labels) {
  // Each branch below either moves i past what it handled and continues, or falls through to the
  // plain copy at the end, which is how a bracket or "<" that is never closed stays in the text.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    // Tested before any markup, so "\*" yields a star that can no longer count as emphasis.
    if (c == '\\' && i + 1 < s.size() && is_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    if ((c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '['))) {
      const std::size_t open = c == '!' ? i + 1 : i;
      const std::size_t close = closing(s, open, '[', ']');
      if (close != std::string_view::npos) {
        // close is one past the bracket: in "[ab](x)" open is 0 and close is 4, so the label is 2
        // long and the address then moves next to 7.
        std::string_view label = s.substr(open + 1, close - open - 2);
        std::size_t next = close;
        bool link = c == '!' || labels.count(lower_label(label)) > 0;
        if (next < s.size() && s[next] == '(') {
          const std::size_t end = closing(s, next, '(', ')');
          // An unclosed "(" leaves next at the end of the label, and the rest is read as ordinary
          // text.
          if (end != std::string_view::npos) next = end, link = true;
        } else if (next < s.size() && s[next] == '[') {
          const std::size_t end = closing(s, next, '[', ']');
          if (end != std::string_view::npos) next = end, link = true;
        }
        // [^1] is a footnote reference.
        const bool footnote = label.size() > 0 && label[0] == '^';
        // Brackets that make no link are the writer's own text, such as a
        // pause mark, and stay as written.
        if (!link && !footnote) {
          out += '[';
          out += inline_text(label, labels);
          out += ']';
        } else if (!footnote) {
          out += inline_text(label, labels);
        }
        i = next;
        continue;
      }
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      // The closing run is sought at the opening run's length, so "``a`b``" gives "a`b". What lies
      // between is copied without reducing any markup in it.
      const std::size_t end = s.find(std::string(run, '`'), i + run);
      if (end != std::string_view::npos) {
        out += trim(s.substr(i + run, end - i - run));
        i = end + run;
        continue;
      }
      out.append(run, '`');
      i += run;
      continue;
    }
    if (c == '<') {
      const std::size_t end = s.find('>', i);
      if (end != std::string_view::npos) {
        std::string_view inner = s.substr(i + 1, end - i - 1);
        if (inner.rfind("http://", 0) == 0 || inner.rfind("https://", 0) == 0 || inner.rfind("mailto:", 0) == 0) {
          out += inner;
          i = end + 1;
          continue;
        }
        // Tags and comments go, their inner text stays. In "<3 and 5>" a digit follows the sign,
        // so it is copied as text.
        if (!inner.empty() && (std::isalpha(static_cast<unsigned char>(inner[0])) || inner[0] == '/' || inner[0] == '!')) {
          i = end + 1;
          continue;
        }
      }
    }
    if (c == '*' || c == '_' || c == '~') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == c) ++run;
      // The ends of the string count as spaces. A star with a space on both sides, as in "a * b",
      // is not emphasis.
      const char before = i > 0 ? s[i - 1] : ' ';
      const char after = i + run < s.size() ? s[i + run] : ' ';
      const bool flanking = before != ' ' || after != ' ';
      // snake_case and 2*3 keep their marks; emphasis loses them.
      const bool inside_word = is_word(before) && is_word(after);
      // Each run is judged by its neighbours alone, without looking for its partner: "re*mark*ed"
      // loses both stars, while "2*3" keeps its star because a digit stands before it.
      if ((c == '~' && run >= 2) || (flanking && !(inside_word && c == '_') && !(inside_word && c == '*' && std::isdigit(static_cast<unsigned char>(before))))) {
        // A single ~, as in "~5", stays.
        if (c != '~' || run >= 2) {
          i += run;
          continue;
        }
      }
      out.append(run, c);
      i += run;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Spaces are passed over, so "- - -" counts 3 marks. A min of 1 or more makes a blank line false,
// and a zero b means there is no second mark.
bool all_of_char(const std::string& line, char a, char b = 0, std::size_t min = 1) {
  std::size_t n = 0;
  for (char c : line) {
    if (c == a || (b && c == b)) ++n;
    else if (c != ' ') return false;
  }
  return n >= min;
}

}  // namespace

// Works in passes over the lines: front matter, then link labels, then the blocks, which are cut
// into chapters at the end. The order of the tests in the block loop matters, since many lines
// would fit more than one of them.
ImportedDocument read_markdown(const std::filesystem::path& path, const ImportOptions& options) {
  std::string bytes = read_file_capped(path, options.limits.max_xml_bytes);
  if (bytes.find('\0') != std::string::npos) throw DocumentError("This file is not Markdown text (it holds binary data).");
  // The byte order mark has to go first, or a "---" or "#" on the first line would not be
  // recognised.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  bytes = lossy_utf8(bytes);

  std::vector<std::string> lines;
  // With <=, "a\n" gives "a" and an empty last line. The loop ends because start always moves past
  // end.
  for (std::size_t start = 0; start <= bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }

  ImportedDocument result;
  std::size_t i = 0;
  // Without a closing line nothing is taken as front matter, i stays 0 and the "---" is later
  // handled as a rule.
  if (!lines.empty() && trim(lines[0]) == "---") {
    for (std::size_t j = 1; j < lines.size(); ++j) {
      if (trim(lines[j]) == "---" || trim(lines[j]) == "...") {
        for (std::size_t k = 1; k < j; ++k) {
          // The first colon splits, so "title: Part 1: Sea" keeps its second one in the value.
          const std::size_t colon = lines[k].find(':');
          if (colon == std::string::npos) continue;
          const std::string key = trim(std::string_view(lines[k]).substr(0, colon));
          std::string value = trim(std::string_view(lines[k]).substr(colon + 1));
          if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
          if (key == "title") result.title = value;
          else if (key == "author") result.author = value;
          else if (key == "lang" || key == "language") result.language = value;
        }
        i = j + 1;
        break;
      }
    }
  }

  // Gathered before any text is reduced, because definitions often stand after the links that use
  // them.
  LinkLabels labels;
  for (const std::string& line : lines) {
    const std::string t = trim(line);
    if (const std::size_t end = t.find("]:"); !t.empty() && t[0] == '[' && end != std::string::npos)
      labels.insert(lower_label(std::string_view(t).substr(1, end - 1)));
  }

  std::vector<SpokenBlock> blocks;
  std::string paragraph;
  // Markup is reduced on the joined paragraph, so a link or code span may run over a line break.
  auto flush = [&] {
    std::string text = xml::collapse_spaces(inline_text(paragraph, labels));
    paragraph.clear();
    if (!text.empty()) blocks.push_back(SpokenBlock{0, std::move(text), {}});
  };
  // The open paragraph goes out first, which keeps the blocks in document order. Level 0 gives a
  // plain block that still gets a full stop.
  auto add = [&](int heading, const std::string& raw) {
    flush();
    std::string text = xml::collapse_spaces(inline_text(raw, labels));
    if (text.empty()) return;
    blocks.push_back(SpokenBlock{heading, with_full_stop(std::move(text)), {}});
  };
  std::string fence;
  bool comment = false;
  for (; i < lines.size(); ++i) {
    std::string line = lines[i];
    const std::string t = trim(line);
    if (!fence.empty()) {
      // While a fence is open this test comes first, so "#" or "<!--" inside code has no effect. A
      // fence never closed runs to the end of the file.
      if (t.rfind(fence, 0) == 0) fence.clear();
      continue;
    }
    if (comment) {
      if (t.find("-->") != std::string::npos) comment = false;
      continue;
    }
    if (t.rfind("```", 0) == 0 || t.rfind("~~~", 0) == 0) {
      flush();
      fence = t.substr(0, 3);
      continue;
    }
    if (t.rfind("<!--", 0) == 0) {
      if (t.find("-->") == std::string::npos) comment = true;
      continue;
    }
    if (t.empty()) {
      flush();
      continue;
    }
    // Underlines of the line before: = for a first-level heading, - for a
    // second (a --- after a blank line is a rule).
    if (!paragraph.empty() && (all_of_char(t, '=') || all_of_char(t, '-'))) {
      const int level = t[0] == '=' ? 1 : 2;
      // Copied and cleared before add, whose flush would otherwise send the same words out as a
      // plain paragraph too.
      std::string text = paragraph;
      paragraph.clear();
      add(level, text);
      continue;
    }
    // Has to precede the list test, which would take "- - -" for an item.
    if (all_of_char(t, '-', 0, 3) || all_of_char(t, '*', 0, 3) || all_of_char(t, '_', 0, 3)) {
      flush();
      continue;
    }
    if (t[0] == '[' && t.find("]:") != std::string::npos) continue;  // link and note definitions
    if (t[0] == '#') {
      std::size_t level = 0;
      while (level < t.size() && t[level] == '#') ++level;
      // "#tag" has no space after its mark and remains text.
      if (level <= 6 && (level == t.size() || t[level] == ' ')) {
        std::string text = trim(std::string_view(t).substr(level));
        while (!text.empty() && text.back() == '#') text.pop_back();
        add(static_cast<int>(level), text);
        continue;
      }
    }
    std::string body = t;
    while (!body.empty() && body[0] == '>') body = trim(std::string_view(body).substr(1));
    // Table rows: cells read as a list; the rule under the head is dropped.
    if (body.size() > 1 && body[0] == '|') {
      if (body.find_first_not_of("|:- ") == std::string::npos) continue;
      std::string cells;
      std::size_t start = 1;
      while (start < body.size()) {
        std::size_t bar = body.find('|', start);
        if (bar == std::string::npos) bar = body.size();
        const std::string cell = trim(std::string_view(body).substr(start, bar - start));
        // Empty cells are left out, so "|a||b|" is read as "a, b" with no doubled comma.
        if (!cell.empty()) cells += (cells.empty() ? "" : ", ") + cell;
        start = bar + 1;
      }
      add(0, cells);
      continue;
    }
    // List items each stand alone.
    std::size_t marker = 0;
    if (body.size() > 1 && (body[0] == '-' || body[0] == '*' || body[0] == '+') && body[1] == ' ') {
      marker = 2;
    } else {
      std::size_t d = 0;
      while (d < body.size() && std::isdigit(static_cast<unsigned char>(body[d]))) ++d;
      // For "12. x" d is 2 and marker 4; "3.5 km" has no space after the point and stays text.
      if (d > 0 && d + 1 < body.size() && (body[d] == '.' || body[d] == ')') && body[d + 1] == ' ') marker = d + 2;
    }
    if (marker) {
      flush();
      std::string item = trim(std::string_view(body).substr(marker));
      // A task box would otherwise be spoken, since inline_text keeps brackets that make no link.
      if (item.rfind("[ ] ", 0) == 0 || item.rfind("[x] ", 0) == 0 || item.rfind("[X] ", 0) == 0) item = item.substr(4);
      paragraph = item;
      std::string text = xml::collapse_spaces(inline_text(paragraph, labels));
      // Left empty so that the next line starts a paragraph and does not join the item.
      paragraph.clear();
      if (!text.empty()) blocks.push_back(SpokenBlock{0, with_full_stop(std::move(text)), {}});
      continue;
    }
    paragraph += (paragraph.empty() ? "" : " ") + body;
  }
  // The last paragraph may have no blank line after it.
  flush();

  add_chapters_by_heading(result, blocks, options.limits);
  return result;
}

}  // namespace narrafon
