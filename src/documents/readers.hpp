#pragma once
// One reader per format; import.cpp chooses among them.
#include <filesystem>

#include "documents/document.hpp"

namespace narrafon {

ImportedDocument read_epub(const std::filesystem::path& path, const ImportOptions& options);
ImportedDocument read_docx(const std::filesystem::path& path, const ImportOptions& options);
ImportedDocument read_pdf(const std::filesystem::path& path, const ImportOptions& options);
ImportedDocument read_html(const std::filesystem::path& path, const ImportOptions& options);
ImportedDocument read_markdown(const std::filesystem::path& path, const ImportOptions& options);

// The cover's bytes saved into options.cover_dir under a name of its kind,
// when they are an image (PNG, JPEG, GIF or WebP by their first bytes);
// nullopt otherwise.
std::optional<std::string> save_cover(const std::string& bytes, const ImportOptions& options);

// The whole file, refused past `max_bytes`.
std::string read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace narrafon
