#pragma once
// The pronunciation dictionary: what is written -> what is said. It changes
// only the text sent to the engine; the script stays as typed, and a span
// map lets subtitles show the written words again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "script/lexicon_filter.hpp"

namespace narrafon {

struct LexiconEntry {
  std::uint64_t id = 0;   // stable handle for edit and remove; 0 = not stored yet
  std::string written;    // a word or a phrase, as it appears in scripts
  std::string said;       // plain text the engine reads instead
  bool match_case = false;
  bool whole_word = true;
  std::string language;   // "" = every voice; "en" or "en-GB" = voices of it
  bool enabled = true;
  std::string note;       // why an imported entry is off, shown beside it
};

// Far beyond any hand-made dictionary, and small enough that preparing the
// whole dictionary for a job stays a matter of milliseconds.
inline constexpr std::size_t kMaxLexiconEntries = 100000;
// Larger dictionary files (the stored one or one to import) are refused
// before they are read: 100,000 entries take about 15 MB.
inline constexpr std::size_t kMaxLexiconFileBytes = 20u << 20;

// Why an entry cannot be used ("" when it can): an empty written form, an
// enabled entry with nothing to say, a line break in either text, or a
// replacement the entry itself would match (it would read as a loop).
std::string lexicon_entry_problem(const LexiconEntry& entry);

// Written forms are trimmed of white space on both ends; the said form too.
LexiconEntry normalized_entry(LexiconEntry entry);

// Two entries that would compete for the same text: same written form
// (ignoring case unless both match case), same case rule, same language;
// whole-word or not, they would still compete.
bool same_lexicon_key(const LexiconEntry& a, const LexiconEntry& b);
// The same relation as a string: equal keys, competing entries.
std::string lexicon_entry_key(const LexiconEntry& entry);

// ---- applying ----------------------------------------------------------

// A stretch of text as byte offsets, end exclusive.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One replacement: where the said form sits in the spoken text and where
// the written form it stands for sits in the original text.
struct SpanPair {
  TextSpan spoken;
  TextSpan written;
};

struct SpokenText {
  std::string text;
  // In text order, never overlapping; empty when nothing was replaced (and
  // then `text` equals the input byte for byte).
  std::vector<SpanPair> replaced;
};

// The entries that apply to one voice, indexed for matching. Build it once
// per job and apply it to every piece of that job.
struct PreparedLexicon {
  struct Candidate {
    std::string written;  // as typed (match case) or case-folded
    std::string said;
    bool match_case = false;
    bool whole_word = true;
    bool word_start = false;  // first character is a word character
    bool word_end = false;    // last character is a word character
    int rank = 0;             // tie-break between equal lengths: higher wins
  };
  std::vector<Candidate> candidates;
  // The case-folded written forms as a byte trie. Node 0 is the root; its
  // children are found through `root`, every other node's in its stretch of
  // `edge_byte`/`edge_node`, smallest byte first. Nodes are laid out depth
  // first, so a node's first child is the node right after it, and most of
  // a walk reads nodes one after another. A node where written forms end
  // lists their candidates in its stretch of `ends`.
  struct Trie {
    struct Node {
      std::uint32_t first_edge = 0;
      std::uint16_t edge_count = 0;
      std::uint8_t first_byte = 0;  // the byte to the first child
      std::uint32_t first_end = 0, end_count = 0;
    };
    std::uint32_t root[256] = {};  // 0 = no child
    std::vector<Node> nodes;
    std::vector<std::uint8_t> edge_byte;
    std::vector<std::uint32_t> edge_node;
    std::vector<std::uint32_t> ends;
  };
  // Whole-word entries that begin with a word character: tried only where
  // no word character comes before.
  Trie at_word_start;
  // Every other entry (matched anywhere, or beginning with punctuation):
  // tried at every character.
  Trie anywhere;
  // Where a written form can begin in ASCII text, by the case-folded bytes
  // there and whether a word character comes before: forms of one or two
  // bytes by their bytes (`short_starts`, 2 x 2^14 bits), longer ones by a
  // hash of their first three (`long_starts`, 2 x 2^16 bits). Small enough
  // to stay in the processor's nearest cache, so most places of a text are
  // passed over after two looks. Text near a byte beyond ASCII, or at its
  // very end, is always tried.
  std::vector<std::uint64_t> short_starts, long_starts;
  // The written forms again, by their first `head` case-folded bytes (the
  // shortest form's length, at most 4): in ASCII text one look-up and a
  // comparison of the rest replace the walks down the tries, whose nodes
  // are spread over far more memory. A place whose first bytes are not
  // ASCII, whose rest turns out not to be, or whose slot holds many forms
  // or a form beyond ASCII is left to the tries.
  struct AsciiForms {
    struct Form {
      std::uint32_t offset = 0;     // its case-folded bytes in `bytes`
      std::uint32_t size = 0;
      std::uint32_t candidate = 0;
      int rank = 0;                   // the candidate's, kept here to save a look there
      bool needs_word_start = false;  // from `at_word_start`
    };
    struct Slot {
      std::uint32_t key = 0;    // the first `head` bytes, little end first
      std::uint32_t first = 0;  // its forms in `forms`
      std::uint16_t count = 0;  // 0 = a free slot
      bool use_tries = false;
    };
    std::size_t head = 0;  // 0 = not used
    std::uint32_t shift = 32;  // a key's slot: (key * golden ratio) >> shift
    std::vector<Slot> slots;
    std::vector<Form> forms;
    std::string bytes;  // with room to read 16 bytes from any form's start
  };
  AsciiForms ascii;
  bool any_short = false;  // short_starts has a bit set
  // Passes over long stretches of ASCII before the two looks above.
  LexiconStartFilter filter;
};

// Keeps the enabled, usable entries whose language suits `voice_language`
// (a locale such as "en-GB" or a voice's short name such as
// "en-GB-SoniaNeural"; an entry's "en" suits every English voice, "en-GB"
// only British ones; with no voice language only entries for all voices).
PreparedLexicon prepare_lexicon(const std::vector<LexiconEntry>& entries,
                                std::string_view voice_language);
// Whether an entry's language ("" for all voices) suits a voice's.
bool lexicon_language_suits(std::string_view entry_language, std::string_view voice_language);

// The text to send to the engine. Scans left to right; at each place the
// longest matching written form wins (on equal length: match-case before
// any-case, one language before all, the later entry before the earlier);
// the said form is copied as it is and never scanned again. Whole words are
// bounded by Unicode word characters (letters, marks, digits, connector
// punctuation); case-insensitive entries compare under full ICU case folding.
SpokenText apply_lexicon(std::string_view text, const PreparedLexicon& lexicon);
// The same for callers that keep the text they pass: when nothing is
// replaced, `text` of the answer stays empty instead of holding a copy.
SpokenText apply_lexicon_changes(std::string_view text, const PreparedLexicon& lexicon);
SpokenText apply_lexicon(std::string_view text, const std::vector<LexiconEntry>& entries,
                         std::string_view voice_language);

// ---- storing -----------------------------------------------------------

struct LexiconFile {
  std::vector<LexiconEntry> entries;
  std::size_t skipped = 0;  // stored entries that are not usable
  std::string error;        // the file exists but cannot be used
};

// <data root>/lexicon.json, or an error when the data root is unknown.
std::filesystem::path lexicon_path();

// Reads a stored dictionary. A missing file is an empty dictionary; an
// unreadable, oversized or malformed one is an error (and must not be
// overwritten: it may be the user's only copy).
LexiconFile read_lexicon(const std::filesystem::path& path);
// Replaces the stored dictionary as a whole: a temporary file beside it,
// created exclusively, written, flushed and renamed over it. "" on success,
// else the reason; the old file is then as it was.
std::string write_lexicon(const std::filesystem::path& path,
                          const std::vector<LexiconEntry>& entries);

json lexicon_entry_json(const LexiconEntry& entry);
// The stored or page form; members that are absent take their defaults.
// Throws std::invalid_argument naming the member when one has a wrong type.
LexiconEntry lexicon_entry_from_json(const json& value);

// Shared by the dictionary and its exports: at most `limit` bytes of a
// regular file (`error` set otherwise), and a complete replacement write.
std::string read_capped_file(const std::filesystem::path& path, std::size_t limit,
                             std::string& error);
std::string write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace narrafon
