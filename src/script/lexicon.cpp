#include "script/lexicon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/paths.hpp"

namespace narrafon {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- characters --------------------------------------------------------

// Word characters as Unicode regular expressions define \w (UTS #18):
// letters and other alphabetic characters, marks, decimal digits,
// connector punctuation and the joiners.
bool is_word_char_slow(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
  }
}

struct AsciiTables {
  bool word[128];
  char fold[128];
  AsciiTables() {
    for (int c = 0; c < 128; ++c) {
      word[c] = is_word_char_slow(c);
      fold[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  }
};
const AsciiTables kAscii;

// Full case folding of one code point beyond ASCII, appended as UTF-8.
void append_folded_slow(UChar32 c, std::string& out) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar folded[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strFoldCase(folded, 8, in, in_len, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    n = in_len;
    std::copy(in, in + in_len, folded);
  }
  for (int32_t k = 0; k < n;) {
    UChar32 f;
    U16_NEXT(folded, k, n, f);
    char buf[4];
    int32_t m = 0;
    U8_APPEND_UNSAFE(buf, m, f);
    out.append(buf, static_cast<std::size_t>(m));
  }
}

// The same answers for the characters of two UTF-8 bytes (U+0080 to
// U+07FF: accented Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic), worked
// out once: for text in these scripts every character is one of them, and
// asking ICU costs far more than a look-up.
struct TwoByteTables {
  static constexpr UChar32 kEnd = 0x800;
  static constexpr std::uint8_t kAsk = 0xFF;  // folds to more bytes than kept
  std::uint8_t folded_size[kEnd] = {};
  char folded[kEnd][8] = {};
  bool word[kEnd] = {};
  TwoByteTables() {
    std::string out;
    for (UChar32 c = 0x80; c < kEnd; ++c) {
      word[c] = is_word_char_slow(c);
      out.clear();
      append_folded_slow(c, out);
      if (out.size() > sizeof folded[c]) {
        folded_size[c] = kAsk;
        continue;
      }
      folded_size[c] = static_cast<std::uint8_t>(out.size());
      std::copy(out.begin(), out.end(), folded[c]);
    }
  }
};
const TwoByteTables& two_byte() {
  static const TwoByteTables tables;
  return tables;
}

inline bool is_word_char(UChar32 c) {
  if (c < 0) return false;  // an invalid byte
  if (c < 0x80) return kAscii.word[c];
  if (c < TwoByteTables::kEnd) return two_byte().word[c];
  return is_word_char_slow(c);
}

// The code point at byte i (negative for an invalid sequence) and where the
// next one starts.
inline UChar32 decode_at(std::string_view text, std::size_t i, std::size_t& next) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (s[i] < 0x80) {
    next = i + 1;
    return s[i];
  }
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, k, static_cast<int32_t>(text.size()), c);
  next = static_cast<std::size_t>(k);
  return c;
}

inline bool word_char_before(std::string_view text, std::size_t i) {
  if (i == 0) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (s[i - 1] < 0x80) return kAscii.word[s[i - 1]];
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(s, 0, k, c);
  return is_word_char(c);
}

inline bool word_char_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  std::size_t next;
  return is_word_char(decode_at(text, i, next));
}

// Full case folding of one code point, appended as UTF-8. Folding is
// context-free, so folding a text code point by code point gives the same
// bytes as folding it whole.
void append_folded(UChar32 c, std::string& out) {
  if (c < 0x80) {
    out.push_back(kAscii.fold[c]);
    return;
  }
  if (c < TwoByteTables::kEnd) {
    const TwoByteTables& t = two_byte();
    if (t.folded_size[c] != TwoByteTables::kAsk) {
      out.append(t.folded[c], t.folded_size[c]);
      return;
    }
  }
  append_folded_slow(c, out);
}

std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (s[i] < 0x80) {
      out.push_back(kAscii.fold[s[i++]]);
      continue;
    }
    std::size_t next;
    UChar32 c = decode_at(text, i, next);
    if (c < 0)
      out.append(text.substr(i, next - i));
    else
      append_folded(c, out);
    i = next;
  }
  return out;
}

// Where a candidate's written form, compared case-folded, ends in `text`
// when it starts at `pos`; npos when it does not match there or would end
// inside the folding of one character.
std::size_t match_folded(std::string_view text, std::size_t pos, std::string_view pattern) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t p = 0, i = pos;
  std::string buf;
  while (p < pattern.size()) {
    if (i >= text.size()) return npos;
    if (s[i] < 0x80) {
      if (pattern[p] != kAscii.fold[s[i]]) return npos;
      ++p;
      ++i;
      continue;
    }
    std::size_t next;
    UChar32 c = decode_at(text, i, next);
    if (c < 0) return npos;
    buf.clear();
    append_folded(c, buf);
    if (pattern.compare(p, buf.size(), buf) != 0) return npos;
    p += buf.size();
    i = next;
  }
  return i;
}

using Candidate = PreparedLexicon::Candidate;

// Where `c` matches `text` at `pos`, or npos.
std::size_t try_candidate(const Candidate& c, std::string_view text, std::size_t pos,
                          bool word_before) {
  if (c.whole_word && c.word_start && word_before) return npos;
  std::size_t end;
  if (c.match_case)
    end = text.compare(pos, c.written.size(), c.written) == 0 ? pos + c.written.size() : npos;
  else
    end = match_folded(text, pos, c.written);
  if (end == npos) return npos;
  if (c.whole_word && c.word_end && word_char_at(text, end)) return npos;
  return end;
}

Candidate make_candidate(const LexiconEntry& e, int rank) {
  Candidate c;
  c.written = e.match_case ? e.written : folded(e.written);
  c.said = e.said;
  c.match_case = e.match_case;
  c.whole_word = e.whole_word;
  std::size_t next;
  c.word_start = !e.written.empty() && is_word_char(decode_at(e.written, 0, next));
  c.word_end = word_char_before(e.written, e.written.size());
  c.rank = rank;
  return c;
}

bool language_suits(std::string_view entry, std::string_view voice) {
  if (entry.empty()) return true;
  if (entry.size() > voice.size()) return false;
  auto norm = [](char ch) {
    if (ch == '_') return '-';
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
  };
  for (std::size_t k = 0; k < entry.size(); ++k)
    if (norm(entry[k]) != norm(voice[k])) return false;
  return voice.size() == entry.size() || norm(voice[entry.size()]) == '-';
}

// CR, LF, NEL, and the line and paragraph separators.
bool has_line_break(std::string_view s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Most bytes are neither a control character nor a lead byte of one.
    if (static_cast<std::uint8_t>(b[i] - 0x0E) < 0xC2 - 0x0E) continue;
    if (b[i] == '\r' || b[i] == '\n') return true;
    if (b[i] == 0xC2 && i + 1 < n && b[i + 1] == 0x85) return true;
    if (b[i] == 0xE2 && i + 2 < n && b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9))
      return true;
  }
  return false;
}

inline bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c);
}

std::string_view trim(std::string_view s) {
  // Leading and trailing white space by the Unicode property.
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t next;
    UChar32 c = decode_at(s, b, next);
    if (c < 0 || !is_white_space(c)) break;
    b = next;
  }
  while (e > b) {
    int32_t k = static_cast<int32_t>(e);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(b), k, c);
    if (c < 0 || !is_white_space(c)) break;
    e = static_cast<std::size_t>(k);
  }
  return s.substr(b, e - b);
}

bool valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t next;
    if (decode_at(s, i, next) < 0) return false;
    i = next;
  }
  return true;
}

}  // namespace

// ---- entries -----------------------------------------------------------

LexiconEntry normalized_entry(LexiconEntry entry) {
  entry.written = std::string(trim(entry.written));
  entry.said = std::string(trim(entry.said));
  entry.language = std::string(trim(entry.language));
  return entry;
}

namespace {

// lexicon_entry_problem, with the entry's candidate when the caller has
// made it already (preparing a dictionary needs it for matching too).
std::string entry_problem(const LexiconEntry& entry, const Candidate* made) {
  if (!valid_utf8(entry.written) || !valid_utf8(entry.said) || !valid_utf8(entry.language))
    return "The entry is not UTF-8 text.";
  // A text that begins with a printable ASCII character is not blank.
  auto blank = [](std::string_view t) {
    return t.empty() || ((t[0] <= ' ' || static_cast<std::uint8_t>(t[0]) >= 0x7F) && trim(t).empty());
  };
  if (blank(entry.written)) return "Write the word or phrase to replace.";
  auto quoted = [&entry] { return "\xE2\x80\x9C" + entry.written + "\xE2\x80\x9D"; };
  if (has_line_break(entry.written) || has_line_break(entry.said))
    return "Keep " + quoted() + " and what is said on one line each.";
  if (entry.enabled && blank(entry.said))
    return "Write what the voice says for " + quoted() + ".";
  if (!entry.said.empty()) {
    // The entry must not match its own replacement: the result would hold
    // the very text that was meant to be replaced.
    Candidate own;
    const Candidate& c = made ? *made : (own = make_candidate(entry, 0));
    const std::string_view said = entry.said;
    const auto* b = reinterpret_cast<const std::uint8_t*>(said.data());
    const char first = c.written[0];
    for (std::size_t i = 0; i < said.size();) {
      // An ASCII character folds to one byte, which must be the first.
      if (b[i] < 0x80 && (c.match_case ? said[i] : kAscii.fold[b[i]]) != first) {
        ++i;
        continue;
      }
      if (try_candidate(c, said, i, word_char_before(said, i)) != npos)
        return "What is said for " + quoted() + " contains " + quoted() + " itself.";
      std::size_t next;
      decode_at(said, i, next);
      i = next;
    }
  }
  return {};
}

}  // namespace

std::string lexicon_entry_problem(const LexiconEntry& entry) { return entry_problem(entry, nullptr); }

std::string lexicon_entry_key(const LexiconEntry& e) {
  std::string key = e.match_case ? "1" : "0";
  for (char ch : e.language) {
    if (ch == '_') ch = '-';
    key.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
  }
  key.push_back('\0');
  key += e.match_case ? e.written : folded(e.written);
  return key;
}

bool same_lexicon_key(const LexiconEntry& a, const LexiconEntry& b) {
  return lexicon_entry_key(a) == lexicon_entry_key(b);
}

// ---- applying ----------------------------------------------------------

namespace {

using Trie = PreparedLexicon::Trie;

// Edge bytes are read sixteen at a time.
constexpr std::size_t kEdgeReadPast = 16;

// The trie of (key, candidate) pairs, built from the keys in sorted order:
// each key shares the path of its predecessor up to their common prefix, so
// no node is ever searched for, and equal keys end at one node together.
Trie build_trie(const std::vector<std::pair<std::string_view, std::uint32_t>>& keys) {
  // Sorted by their first eight bytes as a number first, which orders as
  // the bytes do, and only on a tie by the whole key.
  struct Sorting {
    std::uint64_t head;
    std::uint32_t key;
  };
  std::vector<Sorting> order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::uint64_t head = 0;
    const std::string_view key = keys[k].first;
    for (std::size_t b = 0; b < 8; ++b)
      head = head << 8 | (b < key.size() ? static_cast<std::uint8_t>(key[b]) : 0u);
    order[k] = {head, static_cast<std::uint32_t>(k)};
  }
  std::sort(order.begin(), order.end(), [&keys](const Sorting& a, const Sorting& b) {
    if (a.head != b.head) return a.head < b.head;
    return keys[a.key] < keys[b.key];
  });
  Trie t;
  struct Edge {
    std::uint32_t parent, child;
    std::uint8_t byte;
  };
  std::vector<Edge> edges;
  std::size_t bytes = 0;
  for (const auto& key : keys) bytes += key.first.size();
  t.nodes.reserve(bytes + 1);
  edges.reserve(bytes);
  t.ends.reserve(keys.size());
  t.nodes.emplace_back();
  std::vector<std::uint32_t> path{0};  // node at each depth of the previous key
  const std::string_view* previous = nullptr;
  for (const Sorting& sorted : order) {
    const auto& [key, candidate] = keys[sorted.key];
    std::size_t common = 0;
    if (previous)
      while (common < key.size() && common < previous->size() && key[common] == (*previous)[common])
        ++common;
    path.resize(common + 1);
    for (std::size_t d = common; d < key.size(); ++d) {
      const auto child = static_cast<std::uint32_t>(t.nodes.size());
      t.nodes.emplace_back();
      edges.push_back({path[d], child, static_cast<std::uint8_t>(key[d])});
      path.push_back(child);
    }
    Trie::Node& end = t.nodes[path[key.size()]];
    if (end.end_count == 0) end.first_end = static_cast<std::uint32_t>(t.ends.size());
    ++end.end_count;
    t.ends.push_back(candidate);
    previous = &key;
  }
  // Each node's edges side by side, in byte order (the keys were sorted).
  for (const Edge& e : edges) ++t.nodes[e.parent].edge_count;
  std::uint32_t at = 0;
  for (Trie::Node& n : t.nodes) {
    n.first_edge = at;
    at += n.edge_count;
    n.edge_count = 0;
  }
  t.edge_byte.resize(edges.size() + kEdgeReadPast);
  t.edge_node.resize(edges.size());
  for (const Edge& e : edges) {
    Trie::Node& n = t.nodes[e.parent];
    if (n.edge_count == 0) n.first_byte = e.byte;
    t.edge_byte[n.first_edge + n.edge_count] = e.byte;
    t.edge_node[n.first_edge + n.edge_count] = e.child;
    ++n.edge_count;
    if (e.parent == 0) t.root[e.byte] = e.child;
  }
  return t;
}

// Sixteen edges are compared at once; `edge_byte` has room to read past the
// last node's edges.
inline std::uint32_t child_of(const Trie& t, std::uint32_t node, std::uint8_t b) {
  if (node == 0) return t.root[b];
  const Trie::Node& n = t.nodes[node];
  if (n.edge_count == 0) return 0;
  if (n.first_byte == b) return node + 1;
  const std::uint8_t* bytes = t.edge_byte.data() + n.first_edge;
#ifndef __SSE2__
  for (std::uint32_t k = 1; k < n.edge_count; ++k)
    if (bytes[k] == b) return t.edge_node[n.first_edge + k];
  return 0;
#else
  const __m128i want = _mm_set1_epi8(static_cast<char>(b));
  for (std::uint32_t k = 0; k < n.edge_count; k += 16) {
    auto found = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)), want)));
    if (n.edge_count - k < 16) found &= (1u << (n.edge_count - k)) - 1;
    if (found) return t.edge_node[n.first_edge + k + static_cast<std::uint32_t>(__builtin_ctz(found))];
  }
  return 0;
#endif
}

// Follows the case-folded text from `pos` down the trie and calls
// `found(node, end)` at every character boundary where written forms end.
// A form that ends inside one character's folding matches nothing, and
// neither does text past an invalid byte.
template <typename Found>
void walk(const Trie& t, std::string_view text, std::size_t pos, std::string& buf, Found&& found) {
  if (t.nodes.size() <= 1) return;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::uint32_t node = 0;
  for (std::size_t i = pos; i < n;) {
    if (s[i] < 0x80) {
      node = child_of(t, node, static_cast<std::uint8_t>(kAscii.fold[s[i]]));
      if (node == 0) return;
      ++i;
    } else {
      std::size_t next;
      const UChar32 c = decode_at(text, i, next);
      if (c < 0) return;
      buf.clear();
      append_folded(c, buf);
      for (unsigned char b : buf) {
        node = child_of(t, node, b);
        if (node == 0) return;
      }
      i = next;
    }
    if (t.nodes[node].end_count != 0) found(t.nodes[node], i);
  }
}

// Start filters: index = word-character-before bit, then the bytes.
inline std::uint32_t pair_index(bool word_before, std::uint8_t a, std::uint8_t b) {
  return std::uint32_t{word_before} << 14 | std::uint32_t{a} << 7 | b;
}
inline std::uint32_t triple_index(bool word_before, std::uint8_t a, std::uint8_t b,
                                  std::uint8_t c) {
  const std::uint32_t t = std::uint32_t{a} << 14 | std::uint32_t{b} << 7 | c;
  return std::uint32_t{word_before} << 16 | ((t * 0x9E3779B1u) >> 16);
}
inline void set_bit(std::vector<std::uint64_t>& bits, std::uint32_t i) {
  bits[i >> 6] |= std::uint64_t{1} << (i & 63);
}
inline bool has_bit(const std::vector<std::uint64_t>& bits, std::uint32_t i) {
  return (bits[i >> 6] >> (i & 63)) & 1;
}

// Marks where the trie's written forms can begin. ASCII text folds byte for
// byte, so a form can only match there when its first three bytes (or all
// of a shorter one) are ASCII and equal the folded text. Forms that need a
// word start are marked only for places without a word character before.
void mark_starts(const Trie& trie, bool needs_word_start, PreparedLexicon& lx) {
  auto children = [&trie](std::uint32_t node, auto&& visit) {
    const Trie::Node& n = trie.nodes[node];
    for (std::uint32_t k = 0; k < n.edge_count; ++k)
      if (trie.edge_byte[n.first_edge + k] < 0x80)
        visit(trie.edge_byte[n.first_edge + k], trie.edge_node[n.first_edge + k]);
  };
  for (int word_before = 0; word_before < 2; ++word_before) {
    if (needs_word_start && word_before) continue;
    children(0, [&](std::uint8_t b0, std::uint32_t n0) {
      if (trie.nodes[n0].end_count != 0)
        for (std::uint8_t x = 0; x < 128; ++x) set_bit(lx.short_starts, pair_index(word_before, b0, x));
      children(n0, [&](std::uint8_t b1, std::uint32_t n1) {
        if (trie.nodes[n1].end_count != 0) set_bit(lx.short_starts, pair_index(word_before, b0, b1));
        children(n1, [&](std::uint8_t b2, std::uint32_t) {
          set_bit(lx.long_starts, triple_index(word_before, b0, b1, b2));
        });
      });
    });
  }
}

using AsciiForms = PreparedLexicon::AsciiForms;
using Keys = std::vector<std::pair<std::string_view, std::uint32_t>>;

// More forms than this in one slot are cheaper to find through the tries.
constexpr std::uint16_t kMaxSlotForms = 16;

inline std::uint32_t slot_of(const AsciiForms& a, std::uint32_t key) {
  return (key * 0x9E3779B1u) >> a.shift;
}

AsciiForms build_ascii_forms(const std::vector<Candidate>& candidates, const Keys& at_word_start,
                             const Keys& anywhere) {
  AsciiForms a;
  auto ascii_head = [](std::string_view key, std::size_t head) {
    for (std::size_t k = 0; k < head && k < key.size(); ++k)
      if (static_cast<std::uint8_t>(key[k]) >= 0x80) return false;
    return true;
  };
  // Forms with a byte beyond ASCII among their first `head` cannot match
  // where the text's first `head` bytes are ASCII; the others set `head`.
  std::size_t head = 4;
  bool any = false;
  for (const Keys* keys : {&at_word_start, &anywhere})
    for (const auto& key : *keys)
      if (ascii_head(key.first, 4)) {
        head = std::min(head, key.first.size());
        any = true;
      }
  if (!any) return a;
  struct Entry {
    std::uint32_t key;
    std::uint32_t candidate;
    std::string_view form;
    bool needs_word_start;
  };
  std::vector<Entry> entries;
  entries.reserve(at_word_start.size() + anywhere.size());
  std::size_t bytes = 0;
  for (const Keys* keys : {&at_word_start, &anywhere})
    for (const auto& [form, candidate] : *keys) {
      if (!ascii_head(form, head)) continue;
      std::uint32_t key = 0;
      for (std::size_t k = 0; k < head; ++k) key |= std::uint32_t{static_cast<std::uint8_t>(form[k])} << (8 * k);
      entries.push_back({key, candidate, form, keys == &at_word_start});
      bytes += form.size();
    }
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
  std::size_t distinct = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) distinct += k == 0 || entries[k].key != entries[k - 1].key;
  std::uint32_t bits = 4;
  while ((std::size_t{1} << bits) < 2 * distinct) ++bits;
  a.head = head;
  a.shift = 32 - bits;
  a.slots.resize(std::size_t{1} << bits);
  a.forms.reserve(entries.size());
  a.bytes.reserve(bytes);
  for (std::size_t k = 0; k < entries.size();) {
    std::size_t end = k;
    AsciiForms::Slot slot;
    slot.key = entries[k].key;
    slot.first = static_cast<std::uint32_t>(a.forms.size());
    for (; end < entries.size() && entries[end].key == slot.key; ++end) {
      const Entry& e = entries[end];
      AsciiForms::Form f;
      f.offset = static_cast<std::uint32_t>(a.bytes.size());
      f.size = static_cast<std::uint32_t>(e.form.size());
      f.candidate = e.candidate;
      const Candidate& c = candidates[e.candidate];
      f.rank = c.rank;
      f.needs_word_start = e.needs_word_start;
      a.bytes.append(e.form);
      a.forms.push_back(f);
      if (!ascii_head(e.form, e.form.size())) slot.use_tries = true;
    }
    if (end - k > kMaxSlotForms) slot.use_tries = true;
    slot.count = static_cast<std::uint16_t>(std::min<std::size_t>(end - k, kMaxSlotForms + 1));
    std::uint32_t at = slot_of(a, slot.key);
    while (a.slots[at].count != 0) at = (at + 1) & static_cast<std::uint32_t>(a.slots.size() - 1);
    a.slots[at] = slot;
    k = end;
  }
  a.bytes.append(16, '\0');
  return a;
}

// The forms that begin at `i` in ASCII text, each handed to
// `found(form, end)`; false when the place is left to the tries (and then
// nothing was handed over).
template <typename Found>
inline bool match_ascii(const AsciiForms& a, const std::uint8_t* s, std::size_t n, std::size_t i,
                        bool word_before, Found&& found) {
  const std::size_t head = a.head;
  if (head == 0 || n - i < head) return false;
  std::uint32_t key = 0;
  for (std::size_t k = 0; k < head; ++k) {
    const std::uint8_t b = s[i + k];
    if (b >= 0x80) return false;
    key |= std::uint32_t{static_cast<std::uint8_t>(kAscii.fold[b])} << (8 * k);
  }
  const auto mask = static_cast<std::uint32_t>(a.slots.size() - 1);
  std::uint32_t at = slot_of(a, key);
  while (a.slots[at].count != 0 && a.slots[at].key != key) at = (at + 1) & mask;
  const AsciiForms::Slot& slot = a.slots[at];
  if (slot.count == 0) return true;
  if (slot.use_tries) return false;
  const std::size_t left = n - i;
#ifdef __SSE2__
  // The next sixteen bytes case-folded at once (zeros past the end), and
  // which of them are beyond ASCII.
  alignas(16) std::uint8_t end_copy[16] = {};
  const std::uint8_t* from = s + i;
  if (left < 16) from = static_cast<const std::uint8_t*>(std::memcpy(end_copy, s + i, left));
  const __m128i text16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(text16, _mm_set1_epi8('A' - 1)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), text16));
  const __m128i folded16 = _mm_add_epi8(text16, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  const auto beyond = static_cast<std::uint32_t>(_mm_movemask_epi8(text16));
#endif
  // Handed over only once every form is decided: a byte beyond ASCII
  // within one hands the whole place to the tries.
  std::uint32_t matched[kMaxSlotForms];
  std::size_t matched_count = 0;
  for (std::uint32_t k = slot.first; k < slot.first + slot.count; ++k) {
    const AsciiForms::Form& f = a.forms[k];
    if (f.needs_word_start && word_before) continue;
    const char* form = a.bytes.data() + f.offset;
    std::size_t j = head;
#ifdef __SSE2__
    // A form longer than the rest of the text is left to the loop below: a
    // character beyond ASCII may fold to more bytes than it takes.
    if (f.size <= left) {
      const std::size_t seen = std::min<std::size_t>(f.size, 16);
      const std::uint32_t want = (1u << seen) - 1;
      if (beyond & want) return false;
      const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(folded16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(form)))));
      if ((same & want) != want) continue;
      j = seen;
    }
#endif
    for (; j < f.size; ++j) {
      if (i + j >= n) break;  // ASCII folds byte for byte: the text is too short
      const std::uint8_t b = s[i + j];
      if (b >= 0x80) return false;
      if (kAscii.fold[b] != form[j]) break;
    }
    if (j == f.size) matched[matched_count++] = k;
  }
  for (std::size_t m = 0; m < matched_count; ++m) found(a.forms[matched[m]], i + a.forms[matched[m]].size);
  return true;
}

// The common case, kept tight and apart from the matching so that its
// state stays in registers: from `i`, passes over ASCII where no written
// form can begin, and returns where the text needs a closer look.
template <bool kShortForms>
std::size_t skip_ascii(const PreparedLexicon& lx, const std::uint8_t* s, std::size_t n,
                       std::size_t i, bool& word_before_io) {
  const std::uint64_t* short_starts = lx.short_starts.data();
  const std::uint64_t* long_starts = lx.long_starts.data();
  bool word_before = word_before_io;
  if (i + 3 > n || (s[i] | s[i + 1]) >= 0x80) return i;
  // The window of three bytes moves one byte at a time: each step reads one.
  std::uint8_t b0 = s[i], b1 = s[i + 1];
  std::uint8_t f0 = static_cast<std::uint8_t>(kAscii.fold[b0]);
  std::uint8_t f1 = static_cast<std::uint8_t>(kAscii.fold[b1]);
  for (; i + 3 <= n; ++i) {
    const std::uint8_t b2 = s[i + 2];
    if (b2 >= 0x80) break;
    const auto f2 = static_cast<std::uint8_t>(kAscii.fold[b2]);
    const std::uint32_t t = triple_index(word_before, f0, f1, f2);
    std::uint64_t hit = long_starts[t >> 6] >> (t & 63);
    if constexpr (kShortForms) {
      const std::uint32_t p = pair_index(word_before, f0, f1);
      hit |= short_starts[p >> 6] >> (p & 63);
    }
    if (hit & 1) break;
    word_before = kAscii.word[b0];
    b0 = b1;
    b1 = b2;
    f0 = f1;
    f1 = f2;
  }
  word_before_io = word_before;
  return i;
}

// The same two looks at one place: false only where no written form can
// begin.
inline bool may_begin_at(const PreparedLexicon& lx, const std::uint8_t* s, std::size_t n,
                         std::size_t i, bool word_before) {
  if (i + 3 > n || (s[i] | s[i + 1] | s[i + 2]) >= 0x80) return true;
  const auto f0 = static_cast<std::uint8_t>(kAscii.fold[s[i]]);
  const auto f1 = static_cast<std::uint8_t>(kAscii.fold[s[i + 1]]);
  const auto f2 = static_cast<std::uint8_t>(kAscii.fold[s[i + 2]]);
  return has_bit(lx.long_starts, triple_index(word_before, f0, f1, f2)) ||
         (lx.any_short && has_bit(lx.short_starts, pair_index(word_before, f0, f1)));
}

}  // namespace

PreparedLexicon prepare_lexicon(const std::vector<LexiconEntry>& entries,
                                std::string_view voice_language) {
  PreparedLexicon lx;
  // Keys point into the candidates and `folded_keys`, which therefore never
  // grow past what is reserved here.
  std::vector<std::pair<std::string_view, std::uint32_t>> at_word_start, anywhere;
  std::vector<std::string> folded_keys;
  folded_keys.reserve(entries.size());
  lx.candidates.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const LexiconEntry& e = entries[k];
    if (!e.enabled || !language_suits(e.language, voice_language)) continue;
    // Ties go to the more particular entry, then to the later one.
    const int tier = (e.match_case ? 2 : 0) + (e.language.empty() ? 0 : 1);
    const auto index = static_cast<std::uint32_t>(lx.candidates.size());
    lx.candidates.push_back(make_candidate(e, (tier << 24) | static_cast<int>(k)));
    const Candidate& c = lx.candidates.back();
    if (!entry_problem(e, &c).empty()) {
      lx.candidates.pop_back();
      continue;
    }
    // Match-case forms are found through their folding too, then compared
    // byte for byte.
    std::string_view key = c.written;
    if (c.match_case) key = folded_keys.emplace_back(folded(c.written));
    (c.whole_word && c.word_start ? at_word_start : anywhere).emplace_back(key, index);
  }
  std::vector<FilterForm> forms;
  forms.reserve(at_word_start.size() + anywhere.size());
  for (const auto& key : at_word_start) forms.push_back({key.first, false});
  for (const auto& key : anywhere) forms.push_back({key.first, true});
  lx.filter = build_start_filter(forms);
  lx.at_word_start = build_trie(at_word_start);
  lx.anywhere = build_trie(anywhere);
  lx.ascii = build_ascii_forms(lx.candidates, at_word_start, anywhere);
  lx.short_starts.assign((2u << 14) / 64, 0);
  lx.long_starts.assign((2u << 16) / 64, 0);
  mark_starts(lx.at_word_start, true, lx);
  mark_starts(lx.anywhere, false, lx);
  lx.any_short = std::any_of(lx.short_starts.begin(), lx.short_starts.end(),
                             [](std::uint64_t bits) { return bits != 0; });
  return lx;
}

SpokenText apply_lexicon(std::string_view text, const PreparedLexicon& lx) {
  SpokenText out = apply_lexicon_changes(text, lx);
  if (out.replaced.empty()) out.text = text;
  return out;
}

SpokenText apply_lexicon_changes(std::string_view text, const PreparedLexicon& lx) {
  SpokenText out;
  if (lx.candidates.empty()) return out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t copied = 0;
  std::size_t i = 0;
  bool word_before = false;
  std::string buf;  // one character's folding; short enough to stay in place

  const Candidate* best = nullptr;
  std::size_t best_end = 0;
  auto consider_one = [&](std::uint32_t candidate, std::size_t end) {
    const Candidate& c = lx.candidates[candidate];
    if (c.match_case && (end - i != c.written.size() ||
                         std::memcmp(s + i, c.written.data(), c.written.size()) != 0))
      return;
    if (c.whole_word && c.word_end && word_char_at(text, end)) return;
    if (!best || end > best_end || (end == best_end && c.rank > best->rank)) {
      best = &c;
      best_end = end;
    }
  };
  // A form found by its first bytes; one that cannot win is passed over
  // without a look at its candidate.
  auto consider_form = [&](const PreparedLexicon::AsciiForms::Form& f, std::size_t end) {
    if (best && (end < best_end || (end == best_end && f.rank <= best->rank))) return;
    consider_one(f.candidate, end);
  };
  auto consider = [&](const Trie& t) {
    return [&](const Trie::Node& node, std::size_t end) {
      for (std::uint32_t k = 0; k < node.end_count; ++k) consider_one(t.ends[node.first_end + k], end);
    };
  };

  const bool vector = lx.filter.path != LexiconStartFilter::Path::scalar;
  LexiconStartScan scan(lx.filter, s, n);
  while (i < n) {
    if (vector) {
      const std::size_t at = scan.next(i);
      if (at >= n) break;
      if (at != i) {
        i = at;
        word_before = word_char_before(text, i);
      }
      // The look-up of ASCII forms below answers the same at one look.
      if (lx.ascii.head == 0 && !may_begin_at(lx, s, n, i, word_before)) {
        word_before = kAscii.word[s[i]];  // ASCII, or it would be looked at
        ++i;
        continue;
      }
    } else {
      i = lx.any_short ? skip_ascii<true>(lx, s, n, i, word_before)
                       : skip_ascii<false>(lx, s, n, i, word_before);
      if (i >= n) break;
    }
    std::size_t next;
    const bool word = is_word_char(decode_at(text, i, next));

    best = nullptr;
    if (!match_ascii(lx.ascii, s, n, i, word_before, consider_form)) {
      if (!word_before) walk(lx.at_word_start, text, i, buf, consider(lx.at_word_start));
      walk(lx.anywhere, text, i, buf, consider(lx.anywhere));
    }

    if (best) {
      if (out.replaced.empty()) {
        out.text.reserve(n + n / 8);
        out.replaced.reserve(4);
      }
      out.text.append(text.substr(copied, i - copied));
      SpanPair pair;
      pair.written = {i, best_end};
      pair.spoken.begin = out.text.size();
      out.text += best->said;
      pair.spoken.end = out.text.size();
      out.replaced.push_back(pair);
      copied = i = best_end;
      word_before = word_char_before(text, i);
      continue;
    }
    i = next;
    word_before = word;
  }
  if (!out.replaced.empty()) out.text.append(text.substr(copied));
  return out;
}

SpokenText apply_lexicon(std::string_view text, const std::vector<LexiconEntry>& entries,
                         std::string_view voice_language) {
  return apply_lexicon(text, prepare_lexicon(entries, voice_language));
}

bool lexicon_language_suits(std::string_view entry_language, std::string_view voice_language) {
  return language_suits(entry_language, voice_language);
}

// ---- storing -----------------------------------------------------------

std::filesystem::path lexicon_path() {
  Root root = data_root();
  if (!root.path) throw std::runtime_error("failed to resolve data dir: " + root.error);
  return *root.path / "lexicon.json";
}

json lexicon_entry_json(const LexiconEntry& e) {
  json j = json::object();
  j["id"] = e.id;
  j["written"] = e.written;
  j["said"] = e.said;
  j["matchCase"] = e.match_case;
  j["wholeWord"] = e.whole_word;
  j["language"] = e.language;
  j["enabled"] = e.enabled;
  j["note"] = e.note.empty() ? json(nullptr) : json(e.note);
  return j;
}

LexiconEntry lexicon_entry_from_json(const json& v) {
  if (!v.is_object()) throw std::invalid_argument("an entry must be an object");
  LexiconEntry e;
  auto member = [&](const char* key) -> const json* {
    auto it = v.find(key);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  auto text = [&](const char* key, std::string& into) {
    if (const json* m = member(key)) {
      if (!m->is_string()) throw std::invalid_argument(std::string("`") + key + "` must be text");
      into = m->get<std::string>();
    }
  };
  auto flag = [&](const char* key, bool& into) {
    if (const json* m = member(key)) {
      if (!m->is_boolean())
        throw std::invalid_argument(std::string("`") + key + "` must be true or false");
      into = m->get<bool>();
    }
  };
  if (const json* m = member("id")) {
    if (!m->is_number_unsigned()) throw std::invalid_argument("`id` must be a whole number");
    e.id = m->get<std::uint64_t>();
  }
  text("written", e.written);
  text("said", e.said);
  flag("matchCase", e.match_case);
  flag("wholeWord", e.whole_word);
  text("language", e.language);
  flag("enabled", e.enabled);
  text("note", e.note);
  return e;
}

std::string read_capped_file(const std::filesystem::path& path, std::size_t limit,
                             std::string& error) {
  error.clear();
  // Non-blocking, so a FIFO without a writer cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = os_error({errno, std::system_category()});
    return {};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = os_error({errno, std::system_category()});
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? os_error({EISDIR, std::system_category()})
                                : "Not a regular file";
    return {};
  }
  auto too_big = [&](std::uint64_t size) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "the file is %.1f MB; a dictionary file may be at most %zu MB",
                  static_cast<double>(size) / (1 << 20), limit >> 20);
    error = buf;
  };
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    too_big(static_cast<std::uint64_t>(st.st_size));
    return {};
  }
  ::fcntl(fd, F_SETFL, 0);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = os_error({errno, std::system_category()});
      return {};
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (out.size() > limit) {
      too_big(out.size());
      return {};
    }
  }
  return out;
}

std::string write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Through a link the file it names is replaced, not the link.
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_error({errno, std::system_category()});
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return os_error({err, std::system_category()});
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(w < 0 ? errno : EIO);
    done += static_cast<std::size_t>(w);
  }
  // On disk before the rename, so a crash leaves the old file or the new
  // one, never an empty one.
  if (::fsync(fd) != 0) return fail(errno);
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

LexiconFile read_lexicon(const std::filesystem::path& path) {
  LexiconFile file;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return file;
  std::string why;
  const std::string bytes = read_capped_file(path, kMaxLexiconFileBytes, why);
  const std::string where = "The dictionary file " + path_text(path);
  if (!why.empty()) {
    file.error = where + " cannot be read: " + why + ".";
    return file;
  }
  json root = json::parse(bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("entries") ||
      !root["entries"].is_array()) {
    file.error = where + " is damaged (not a dictionary in JSON).";
    return file;
  }
  const json& list = root["entries"];
  if (list.size() > kMaxLexiconEntries) {
    file.error = where + " holds more than 100,000 entries.";
    return file;
  }
  file.entries.reserve(list.size());
  std::uint64_t top = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    try {
      file.entries.push_back(lexicon_entry_from_json(list[k]));
    } catch (const std::invalid_argument& e) {
      file.error = where + " is damaged: entry " + std::to_string(k + 1) + ": " + e.what() + ".";
      file.entries.clear();
      return file;
    }
    top = std::max(top, file.entries.back().id);
  }
  // Every entry keeps a distinct id even when the file was edited by hand:
  // a missing or repeated one gets a number above all others.
  std::unordered_set<std::uint64_t> used;
  for (auto& e : file.entries) {
    if (e.id == 0 || !used.insert(e.id).second) e.id = ++top;
    if (!lexicon_entry_problem(e).empty()) ++file.skipped;
  }
  return file;
}

std::string write_lexicon(const std::filesystem::path& path,
                          const std::vector<LexiconEntry>& entries) {
  if (entries.size() > kMaxLexiconEntries)
    return "the dictionary can hold at most 100,000 entries";
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return os_error(ec);
  json list = json::array();
  for (const auto& e : entries) list.push_back(lexicon_entry_json(e));
  json root = json::object();
  root["version"] = 1;
  root["entries"] = std::move(list);
  return write_file_atomically(path, root.dump(1, '\t', false, json::error_handler_t::replace) + "\n");
}

}  // namespace narrafon
