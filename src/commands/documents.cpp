// import_document: a book or document on disk to chapters of spoken text.
// Its cover lands under the cache root, in a folder named by the document's
// path, size and time, so importing the same file again reuses the place.
#include <chrono>
#include <cstdio>

#include <boost/asio/awaitable.hpp>

#include "commands/commands.hpp"
#include "base/siphash.hpp"
#include "documents/document.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

fs::path cover_folder(const fs::path& document) {
  const Root cache = cache_root();
  if (!cache.path) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(document, ec);
  std::string key = (ec ? document : absolute).string();
  key += '\n' + std::to_string(fs::file_size(document, ec));
  const auto mtime = fs::last_write_time(document, ec);
  key += '\n' + std::to_string(mtime.time_since_epoch().count());
  char name[17];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(siphash13(0x6e61727261666f6eull, 0x636f76657273ull, key)));
  return *cache.path / "covers" / name;
}

}  // namespace

// A task command: a long PDF takes seconds, which the window must not wait
// out.
boost::asio::awaitable<json> import_document(App&, json args) {
  const std::string& text = arg_string(args, "import_document", "path");
  if (text.empty() || text.find('\0') != std::string::npos) throw CommandError("The path is not valid.");
  ImportOptions options;
  options.cover_dir = cover_folder(fs::path(text));
  try {
    co_return document_json(import_document(fs::path(text), options));
  } catch (const DocumentError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace narrafon
