#pragma once
// A document brought in to be spoken: its metadata and its chapters, each
// already reduced to the words a listener should hear.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json.hpp"

namespace narrafon {

struct DocumentChapter {
  std::string title;
  std::string text;
};

struct ImportedDocument {
  std::string title;
  std::string author;
  std::string language;  // BCP 47 tag as the document states it, "" when unknown
  std::optional<std::string> coverPath;
  std::vector<DocumentChapter> chapters;
  // Chapters of the source that had nothing to speak and were left out.
  std::size_t skippedChapters = 0;
};

// Why a document could not be imported, as one sentence for the user.
struct DocumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What an import may cost. A document past any of these is refused (or, for
// a chapter, skipped) with a message, never read half.
struct ImportLimits {
  std::uint64_t max_file_bytes = 512ull << 20;      // the file on disk
  std::uint64_t max_unpacked_bytes = 200ull << 20;  // all archive members read, declared and actual
  std::uint64_t max_xml_bytes = 64ull << 20;        // one XML or HTML document
  std::uint64_t max_text_bytes = 64ull << 20;       // the spoken text of the whole document
  std::uint64_t max_cover_bytes = 20ull << 20;
  int max_pdf_pages = 3000;
  double max_pdf_seconds = 120;  // text extraction of one PDF, checked between pages
};

struct ImportOptions {
  // Where an extracted cover image is written; no cover is kept when empty.
  std::filesystem::path cover_dir;
  ImportLimits limits;
};

// Reads any supported document, choosing the reader by the file's name and
// checking its content agrees. Throws DocumentError.
ImportedDocument import_document(const std::filesystem::path& path, const ImportOptions& options);

// Members in the order title, author, language, coverPath, chapters
// (each title, text, characters, estimatedSeconds), skippedChapters.
json document_json(const ImportedDocument& doc);

// Spoken length of a text in seconds at an average reading pace, for lists
// that show what an import would cost to speak.
double estimated_speech_seconds(const std::string& text);

// Unicode scalar values in UTF-8 text.
std::size_t character_count(const std::string& text);

}  // namespace narrafon
