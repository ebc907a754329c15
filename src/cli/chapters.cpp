// narrafon-cli chapters: what a document would be spoken as, chapter by
// chapter, before any voice is spent on it.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/session.hpp"
#include "documents/document.hpp"

namespace narrafon::cli {
namespace {

const char* kHelp =
    R"(Usage: narrafon-cli chapters FILE [--json]

List the chapters of a document as they would be spoken: number, title,
characters and an estimate of the speaking time at normal rate. Chapters
with nothing to speak are left out and counted.

FILE is an EPUB, DOCX, PDF, HTML, Markdown or text file.

Options:
      --json           the whole import as one JSON object (title, author,
                       language, coverPath, chapters with their text,
                       characters and estimatedSeconds, skippedChapters)
  -h, --help           show this help
)";

// Parses the words, imports the document through the session, then prints either the raw JSON or
// one line per chapter and a total. The code after each usage_error call relies on it not
// returning: file is dereferenced further down.
int run(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  bool as_json = false;
  ArgReader r(args);
  while (r.more()) {
    if (r.flag("--json")) as_json = true;
    else {
      std::string word = r.positional();
      if (file) usage_error("Give one document, not two (" + *file + ", " + word + ").");
      file = word;
    }
  }
  if (!file) usage_error("No document given (see " + program_name() + " chapters --help).");

  Session session(ProgressMode::Quiet, "", false);
  const Reply reply = session.call("import_document", json{{"path", *file}});
  // A document that cannot be read is bad input, like a missing script.
  if (!reply.ok) throw Failure(kExitUsage, reply.error);
  // Indexing a const json does not add a missing key, so the reply has to carry each field read
  // below, with an empty author rather than none.
  const json& doc = reply.value;
  if (as_json) {
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
    std::cout << doc.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    return kExitDone;
  }

  std::cout << doc["title"].get<std::string>();
  if (!doc["author"].get<std::string>().empty()) std::cout << " \xE2\x80\x94 " << doc["author"].get<std::string>();
  std::cout << "\n";
  const json& chapters = doc["chapters"];
  // Digits in the largest chapter number: 12 chapters give 2, so chapter 1 is padded to " 1" and
  // the titles line up.
  const std::size_t width = std::to_string(chapters.size()).size();
  std::size_t total_chars = 0;
  double total_seconds = 0;
  std::size_t n = 0;
  for (const auto& c : chapters) {
    const auto chars = c["characters"].get<std::size_t>();
    const double seconds = c["estimatedSeconds"].get<double>();
    total_chars += chars;
    total_seconds += seconds;
    std::ostringstream line;
    // The estimate is in seconds and format_duration is passed milliseconds, so 90 seconds goes in
    // as 90000.
    line << std::setw(static_cast<int>(width)) << ++n << "  " << c["title"].get<std::string>() << "  ("
         << chars << " characters, ~" << format_duration(seconds * 1000) << ")";
    std::cout << line.str() << "\n";
  }
  std::cout << chapters.size() << (chapters.size() == 1 ? " chapter, " : " chapters, ") << total_chars
            << " characters, ~" << format_duration(total_seconds * 1000) << " to speak";
  // Skipped chapters are a separate field, not part of the count or totals just printed.
  const auto skipped = doc["skippedChapters"].get<std::size_t>();
  if (skipped) std::cout << "; " << skipped << " without text left out";
  std::cout << "\n";
  return kExitDone;
}

}  // namespace

int cli_chapters(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
