// Choosing a reader by the file's name, and what every import shares: the
// size check, the cover file, titles for untitled chapters, the JSON form.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "documents/readers.hpp"
#include "documents/spoken_text.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

// Takes only the last extension, dot included: "Book.EPUB" gives ".epub", and a name without one
// gives "". The lambda takes unsigned char because std::tolower is undefined for negative values.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

ImportedDocument read_text(const fs::path& path, const ImportOptions& options) {
  std::string bytes = read_file_capped(path, options.limits.max_text_bytes);
  // A zero byte marks the file as binary, so UTF-16 text holding ASCII characters is refused too.
  if (bytes.find('\0') != std::string::npos) throw DocumentError("This file is not text (it holds binary data).");
  // A leading UTF-8 byte order mark is dropped so that it does not become part of the spoken text.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  ImportedDocument result;
  // The whole file is one chapter with an empty title; import_document later gives a lone untitled
  // chapter the document's title.
  add_chapters(result, {DocumentChapter{"", lossy_utf8(bytes)}}, options.limits);
  return result;
}

// What a file's first bytes say it is, for text formats that cannot check
// themselves; "" when nothing known.
std::string binary_kind(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  // The view covers just the bytes read, so a short file matches no longer signature. An
  // unreadable file gives an empty view and "", leaving the error to the reader that opens it
  // next.
  const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
  if (h.substr(0, 5) == "%PDF-") return "a PDF";
  if (h.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return "a ZIP archive (EPUB, DOCX or similar)";
  if (h.substr(0, 4) == "\x89PNG" || h.substr(0, 3) == "\xFF\xD8\xFF" || h.substr(0, 4) == "GIF8")
    return "an image";
  return "";
}

// Average reading pace of the offline and online voices at +0%.
constexpr double kCharactersPerSecond = 14.0;

}  // namespace

std::string read_file_capped(const fs::path& path, std::uint64_t max_bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw DocumentError("failed to read document: " + os_error(ec));
  // A file of exactly max_bytes passes. The shift by 20 turns bytes into the megabytes shown:
  // 64ull << 20 prints as 64.
  if (size > max_bytes)
    throw DocumentError("The document is larger than " + std::to_string(max_bytes >> 20) +
                        " MB; it is too large to import.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DocumentError("failed to read document: " + os_error(std::error_code(errno, std::generic_category())));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // The file may change after it was measured: if it shrank, the unread zero bytes are cut off
  // here; if it grew, no more than the checked size was read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Returns nullopt for an unknown format or a failed write instead of throwing, so the import goes
// on without a cover. On success the result is the final file's path.
std::optional<std::string> save_cover(const std::string& bytes, const ImportOptions& options) {
  // The bytes decide what the file is, never its name in the book.
  std::string ext;
  // WebP needs two matches: "RIFF" at offset 0 and "WEBP" at offset 8, with the container's size
  // field between them.
  if (bytes.rfind("\x89PNG\r\n\x1A\n", 0) == 0) ext = ".png";
  else if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) ext = ".jpg";
  else if (bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0) ext = ".gif";
  else if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0) ext = ".webp";
  else return std::nullopt;
  std::error_code ec;
  fs::create_directories(options.cover_dir, ec);
  if (ec) return std::nullopt;
  const fs::path target = options.cover_dir / ("cover" + ext);
  // Written under a temporary name in the same folder, then renamed, so a failed write leaves an
  // earlier cover in place.
  const fs::path temp = options.cover_dir / ("cover" + ext + ".part");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also false when the file could not be opened.
    if (!out.good()) {
      fs::remove(temp, ec);
      return std::nullopt;
    }
  }
  // The block above has closed the stream, flushing its buffer, before the file takes its final
  // name.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::nullopt;
  }
  return path_text(target);
}

ImportedDocument import_document(const fs::path& path, const ImportOptions& options) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) throw DocumentError("failed to read document: " + os_error(ec));
  if (!fs::is_regular_file(st)) throw DocumentError("The document is not a file.");
  const auto size = fs::file_size(path, ec);
  // The ceiling for every format; the text and HTML readers then apply their own, by default
  // lower, caps through read_file_capped.
  if (!ec && size > options.limits.max_file_bytes)
    throw DocumentError("The document is larger than " +
                        std::to_string(options.limits.max_file_bytes >> 20) +
                        " MB; it is too large to import.");

  const std::string ext = lower_extension(path);
  const bool text_format = ext == ".html" || ext == ".htm" || ext == ".xhtml" || ext == ".md" ||
                           ext == ".markdown" || ext == ".txt";
  // Catches misnamed files early, such as a PDF saved as .txt. Indexing ext[1] is in range because
  // text_format admits only the extensions listed above.
  if (text_format)
    if (const std::string kind = binary_kind(path); !kind.empty())
      throw DocumentError("This file is not " +
                          std::string(ext == ".txt" ? "text" : ext[1] == 'm' ? "Markdown" : "HTML") +
                          "; it is " + kind + ".");
  ImportedDocument doc;
  if (ext == ".epub") doc = read_epub(path, options);
  else if (ext == ".docx") doc = read_docx(path, options);
  else if (ext == ".pdf") doc = read_pdf(path, options);
  else if (ext == ".html" || ext == ".htm" || ext == ".xhtml") doc = read_html(path, options);
  else if (ext == ".md" || ext == ".markdown") doc = read_markdown(path, options);
  else if (ext == ".txt") doc = read_text(path, options);
  else
    throw DocumentError("Documents of this kind (" + (ext.empty() ? std::string("no extension") : ext) +
                        ") cannot be imported; use EPUB, DOCX, PDF, HTML, Markdown or text.");

  // The file name without its extension stands in for a missing title. It must be set before the
  // loop below, which may copy it to a chapter.
  if (doc.title.empty()) doc.title = lossy_utf8(path.stem().string());
  if (doc.chapters.empty())
    throw DocumentError("The document has no text to speak.");
  // Numbers follow the position among all chapters, titled ones included: an untitled chapter
  // after "Intro" becomes "Chapter 2".
  for (std::size_t i = 0; i < doc.chapters.size(); ++i)
    if (doc.chapters[i].title.empty())
      doc.chapters[i].title = doc.chapters.size() == 1 ? doc.title : "Chapter " + std::to_string(i + 1);
  return doc;
}

json document_json(const ImportedDocument& doc) {
  json out = json::object();
  out["title"] = doc.title;
  out["author"] = doc.author;
  out["language"] = doc.language;
  // The key is present even without a cover, holding null.
  out["coverPath"] = doc.coverPath ? json(*doc.coverPath) : json(nullptr);
  json chapters = json::array();
  for (const auto& c : doc.chapters) {
    json chapter = json::object();
    chapter["title"] = c.title;
    chapter["text"] = c.text;
    chapter["characters"] = character_count(c.text);
    chapter["estimatedSeconds"] = estimated_speech_seconds(c.text);
    chapters.push_back(std::move(chapter));
  }
  out["chapters"] = std::move(chapters);
  out["skippedChapters"] = doc.skippedChapters;
  return out;
}

std::size_t character_count(const std::string& text) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx). "é" is C3 A9: C3 counts,
  // A9 does not, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

double estimated_speech_seconds(const std::string& text) {
  // Spaces and punctuation count too: 1400 characters give 100 seconds, and empty text gives 0.
  return static_cast<double>(character_count(text)) / kCharactersPerSecond;
}

}  // namespace narrafon
