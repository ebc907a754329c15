// PDF through poppler's C++ library: each page's text in reading order,
// lines joined into running text, and a chapter per outline entry.
//
// poppler-cpp gives outline entries their titles but not their pages, so a
// chapter starts where its title appears in the text, searched in order;
// an entry whose title is not in the text is left out and its text stays
// with the chapter before.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-toc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

#include "documents/readers.hpp"
#include "documents/spoken_text.hpp"
#include "documents/xml.hpp"

namespace narrafon {
namespace {

std::string utf8(const poppler::ustring& s) {
  const poppler::byte_array bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

void quiet(const std::string&, void*) {}

bool is_pdf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[1024] = {};
  in.read(head, sizeof head);
  return std::string_view(head, static_cast<std::size_t>(in.gcount())).find("%PDF-") !=
         std::string_view::npos;
}

// A line that is only a page number ("12", "- 12 -", "Page 12", "xiv").
bool page_number_line(std::string_view line) {
  std::string s = xml::collapse_spaces(line);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s.rfind("page ", 0) == 0) s = s.substr(5);
  while (!s.empty() && (s.front() == '-' || s.front() == ' ')) s.erase(s.begin());
  while (!s.empty() && (s.back() == '-' || s.back() == ' ')) s.pop_back();
  if (s.empty() || s.size() > 8) return false;
  if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) return true;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::string_view("ivxlc").find(c) != std::string_view::npos; });
}

// Lines of the whole document as running text: a blank line ends a
// paragraph, a word broken by a hyphen at a line's end is joined again.
void append_lines(std::string& text, std::string_view page) {
  std::size_t start = 0;
  while (start <= page.size()) {
    std::size_t end = page.find('\n', start);
    if (end == std::string_view::npos) end = page.size();
    std::string_view raw = page.substr(start, end - start);
    start = end + 1;
    if (page_number_line(raw)) continue;
    const std::string line = xml::collapse_spaces(raw);
    if (line.empty()) {
      if (!text.empty() && text.back() != '\n') text += "\n\n";
      continue;
    }
    if (!text.empty() && text.back() != '\n') {
      const bool broken = text.size() >= 2 && text.back() == '-' &&
                          std::isalpha(static_cast<unsigned char>(text[text.size() - 2])) &&
                          std::islower(static_cast<unsigned char>(line[0]));
      if (broken) text.pop_back();
      else text += ' ';
    }
    text += line;
  }
}

std::string folded(std::string_view s) {
  std::string out = xml::collapse_spaces(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> outline_titles(poppler::document& doc) {
  std::vector<std::string> titles;
  std::unique_ptr<poppler::toc> toc(doc.create_toc());
  if (!toc || !toc->root()) return titles;
  std::vector<poppler::toc_item*> top = toc->root()->children();
  // One entry holding all the rest is the book's own title.
  if (top.size() == 1 && !top[0]->children().empty()) top = top[0]->children();
  for (auto* item : top) {
    std::string t = xml::collapse_spaces(utf8(item->title()));
    if (!t.empty()) titles.push_back(std::move(t));
  }
  return titles;
}

}  // namespace

ImportedDocument read_pdf(const std::filesystem::path& path, const ImportOptions& options) {
  const ImportLimits& limits = options.limits;
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw DocumentError("The PDF could not be read: " + ec.message() + ".");
  if (size > limits.max_file_bytes)
    throw DocumentError("The PDF is larger than " + std::to_string(limits.max_file_bytes >> 20) +
                        " MB; it is too large to import.");
  if (!is_pdf(path)) throw DocumentError("This file is not a PDF.");
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc) throw DocumentError("This PDF is damaged and cannot be read.");
  if (doc->is_locked()) throw DocumentError("This PDF is password-protected and cannot be read.");
  const int pages = doc->pages();
  if (pages > limits.max_pdf_pages)
    throw DocumentError("This PDF has " + std::to_string(pages) + " pages; at most " +
                        std::to_string(limits.max_pdf_pages) + " can be imported.");

  ImportedDocument result;
  result.title = xml::collapse_spaces(utf8(doc->get_title()));
  result.author = xml::collapse_spaces(utf8(doc->get_author()));

  const auto started = std::chrono::steady_clock::now();
  std::string text;
  for (int i = 0; i < pages; ++i) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
        limits.max_pdf_seconds)
      throw DocumentError("Reading this PDF's text took longer than " +
                          std::to_string(static_cast<int>(limits.max_pdf_seconds)) +
                          " seconds; it is refused.");
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    append_lines(text, utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout)));
    if (!text.empty() && text.back() != '\n') text += "\n\n";
    if (text.size() > limits.max_text_bytes)
      throw DocumentError("The document's text is longer than " +
                          std::to_string(limits.max_text_bytes >> 20) +
                          " MB; it is too long to import.");
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!has_words(text, ""))
    throw DocumentError("This PDF has no text to read; it looks like scanned pages, which need OCR first.");

  // Cut where each outline title appears, in order.
  // Same length as `text`, so its offsets are offsets in `text`.
  std::string haystack = text;
  for (char& c : haystack)
    c = c == '\n' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::pair<std::size_t, std::string>> cuts;
  std::size_t from = 0;
  for (const auto& title : outline_titles(*doc)) {
    const std::size_t at = haystack.find(folded(title), from);
    if (at == std::string::npos) continue;
    cuts.emplace_back(at, title);
    from = at + title.size();
  }
  std::vector<DocumentChapter> chapters;
  auto piece = [&](std::size_t a, std::size_t b) {
    std::string s = text.substr(a, b - a);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  };
  if (cuts.empty()) {
    chapters.push_back(DocumentChapter{result.title, text});
  } else {
    if (cuts[0].first > 0) chapters.push_back(DocumentChapter{result.title, piece(0, cuts[0].first)});
    for (std::size_t c = 0; c < cuts.size(); ++c) {
      const std::size_t end = c + 1 < cuts.size() ? cuts[c + 1].first : text.size();
      const auto& [at, title] = cuts[c];
      // The title as a sentence of its own, then the text after it.
      std::string body = piece(at, end);
      std::size_t title_len = std::min(title.size(), body.size());
      std::string rest = body.substr(title_len);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.erase(rest.begin());
      std::string chapter_text = with_full_stop(body.substr(0, title_len));
      append_paragraph(chapter_text, rest);
      chapters.push_back(DocumentChapter{title, std::move(chapter_text)});
    }
  }
  add_chapters(result, std::move(chapters), limits);
  return result;
}

}  // namespace narrafon
