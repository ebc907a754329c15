#pragma once
// Dictionary files for people and other tools: plain text ("written = said"
// per line, "#" comments) and W3C Pronunciation Lexicon (PLS) 1.0.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/lexicon.hpp"

namespace narrafon {

enum class LexiconFormat { Text, Pls };

// "text" (or "txt") and "pls" in any letter case; an empty name takes the
// format from the file's ending (.pls and .xml are PLS, anything else text).
// nullopt for an unknown name.
std::optional<LexiconFormat> lexicon_format(std::string_view name,
                                            const std::filesystem::path& path);

struct LexiconImport {
  // Entries as read, trimmed; ids are 0 (not stored yet).
  std::vector<LexiconEntry> entries;
  std::size_t skipped = 0;         // lines or lexemes that gave no entry
  std::vector<std::string> notes;  // why, for the first few of them
  std::string error;               // the whole file is refused
};

// Lines without "=", with nothing on either side, or whose said form holds
// the written one are skipped with a note. Text that is not UTF-8 (a UTF-8
// byte-order mark is allowed) is refused whole.
LexiconImport parse_lexicon_text(std::string_view bytes);

// <lexeme> with <grapheme>s and an <alias> (the one marked prefer="true",
// else the first) gives one entry per grapheme; a lexeme with only
// <phoneme>s gives disabled entries with a note, since no voice source can
// speak phonemes. The lexicon's xml:lang becomes the entries' language
// ("und" means all). Never fetches anything: no network, no external DTD,
// and a document that declares entities is refused.
LexiconImport parse_lexicon_pls(std::string_view bytes);

// A file of at most kMaxLexiconFileBytes, parsed in `format`; more than
// kMaxLexiconEntries entries refuse it.
LexiconImport read_lexicon_import(const std::filesystem::path& path, LexiconFormat format);

struct LexiconExport {
  std::string bytes;
  std::size_t written = 0;
  std::size_t skipped = 0;  // entries the format cannot hold, or that are off
  std::vector<std::string> notes;
};

// Enabled entries only: a file shared or imported elsewhere would turn an
// entry that is off back on.
LexiconExport lexicon_text(const std::vector<LexiconEntry>& entries);
// One xml:lang for the file: the entries' common language, else "und"
// (with a note when some entries' languages are lost).
LexiconExport lexicon_pls(const std::vector<LexiconEntry>& entries);

struct LexiconMerge {
  std::size_t added = 0;
  std::size_t updated = 0;  // an entry with the same written form, case rule and language
  std::string error;        // `into` is then unchanged
};

// Adds `imported` to `into`: an entry for text the dictionary already
// covers replaces what is said there (keeping its id); new entries get ids
// above every existing one. Refused whole when the result would exceed
// kMaxLexiconEntries.
LexiconMerge merge_lexicon(std::vector<LexiconEntry>& into,
                           const std::vector<LexiconEntry>& imported);

}  // namespace narrafon
