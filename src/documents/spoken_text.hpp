#pragma once
// XHTML and HTML reduced to what a listener should hear: headings,
// paragraphs and list items as blocks of running text; scripts, styles,
// footnote references and footnotes, page-number marks and navigation left
// out.
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "documents/document.hpp"

namespace narrafon {

struct SpokenBlock {
  int heading = 0;  // 1 to 6 for a heading, 0 for anything else
  std::string text;
  // ids of the elements that open at or inside this block, so a table of
  // contents that points into the middle of a file can split it there.
  std::vector<std::string> ids;
};

std::vector<SpokenBlock> spoken_blocks(xmlNode* root);

// Blocks split into chapters: every heading at or above `max_level` starts
// one, titled by it; text before the first such heading forms a chapter
// titled `lead_title`. Chapter text keeps its heading as the first line.
std::vector<DocumentChapter> chapters_by_heading(const std::vector<SpokenBlock>& blocks,
                                                 int max_level, const std::string& lead_title);

// Paragraphs joined the way chapter text keeps them: a blank line apart.
void append_paragraph(std::string& text, const std::string& paragraph);

// Ends a title or list item with a full stop when it has no closing mark
// of its own, so it is spoken as a sentence and not run into the next.
std::string with_full_stop(std::string s);

// Whether a chapter has anything to speak beyond its own title line.
bool has_words(const std::string& text, const std::string& title);

// Keeps the chapters that have words, counting the rest in the document;
// refuses a document whose text passes the limit.
void add_chapters(ImportedDocument& doc, std::vector<DocumentChapter> chapters,
                  const ImportLimits& limits);

// A single page of headings (HTML, Markdown): the first top-level heading
// titles the document unless it has a title already, and every second-level
// heading starts a chapter, as add_chapters keeps them.
void add_chapters_by_heading(ImportedDocument& doc, const std::vector<SpokenBlock>& blocks,
                             const ImportLimits& limits);

}  // namespace narrafon
