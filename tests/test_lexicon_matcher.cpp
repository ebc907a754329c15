// The dictionary's matcher against a plain reading of its rules: every
// entry tried at every character, one after another. Generated texts and
// dictionaries (fixed seed) mix cases, foldings that change length, marks,
// punctuation, non-Latin letters and broken UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "script/lexicon.hpp"

using namespace narrafon;

namespace {

// The code point at byte i (negative when invalid) and where the next starts.
UChar32 next_char(const std::string& s, std::size_t i, std::size_t& next) {
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(k);
  return c;
}

bool is_word(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL))
    return true;
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
         type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_CONNECTOR_PUNCTUATION;
}

std::string fold(UChar32 c) {
  UChar in[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(in, n, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t m = u_strFoldCase(out, 8, in, n, U_FOLD_CASE_DEFAULT, &status);
  std::string bytes;
  for (int32_t k = 0; k < m;) {
    UChar32 f;
    U16_NEXT(out, k, m, f);
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, f);
    bytes.append(buf, static_cast<std::size_t>(len));
  }
  return bytes;
}

std::string fold_all(const std::string& s) {
  std::string out;
  for (std::size_t i = 0, next; i < s.size(); i = next) out += fold(next_char(s, i, next));
  return out;
}

bool word_before(const std::string& s, std::size_t i) {
  if (i == 0) return false;
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, k, c);
  return is_word(c);
}

bool word_at(const std::string& s, std::size_t i) {
  std::size_t next;
  return i < s.size() && is_word(next_char(s, i, next));
}

// Where `e` matches `text` at `i`, or npos.
std::size_t match_at(const LexiconEntry& e, const std::string& text, std::size_t i) {
  constexpr auto npos = std::string::npos;
  const std::string& w = e.written;
  std::size_t first_next;
  const bool starts_word = is_word(next_char(w, 0, first_next));
  if (e.whole_word && starts_word && word_before(text, i)) return npos;
  std::size_t end = npos;
  if (e.match_case) {
    if (text.compare(i, w.size(), w) == 0) end = i + w.size();
  } else {
    const std::string want = fold_all(w);
    std::string got;
    std::size_t j = i;
    while (got.size() < want.size() && j < text.size()) {
      std::size_t next;
      const UChar32 c = next_char(text, j, next);
      if (c < 0) break;
      got += fold(c);
      j = next;
    }
    if (got == want) end = j;
  }
  if (end == npos) return npos;
  if (e.whole_word && word_before(w, w.size()) && word_at(text, end)) return npos;
  return end;
}

SpokenText reference(const std::string& text, const std::vector<LexiconEntry>& entries) {
  // The voice in these cases is "en-US"; entries are for all voices, "en" or "de".
  std::vector<std::size_t> usable;
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (entries[k].enabled && entries[k].language != "de" && lexicon_entry_problem(entries[k]).empty())
      usable.push_back(k);
  auto rank = [&](std::size_t k) {
    return (entries[k].match_case ? 2 : 0) + (entries[k].language.empty() ? 0 : 1);
  };
  SpokenText out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t best = 0, best_end = std::string::npos;
    for (std::size_t k : usable) {
      const std::size_t end = match_at(entries[k], text, i);
      if (end == std::string::npos) continue;
      if (best_end == std::string::npos || end > best_end ||
          (end == best_end && (rank(k) > rank(best) || (rank(k) == rank(best) && k > best)))) {
        best = k;
        best_end = end;
      }
    }
    if (best_end != std::string::npos) {
      SpanPair pair;
      pair.written = {i, best_end};
      pair.spoken.begin = out.text.size();
      out.text += entries[best].said;
      pair.spoken.end = out.text.size();
      out.replaced.push_back(pair);
      i = best_end;
      continue;
    }
    std::size_t next;
    next_char(text, i, next);
    out.text.append(text, i, next - i);
    i = next;
  }
  return out;
}

// Pieces that meet at word edges, fold to other lengths, or break UTF-8.
const char* const kPieces[] = {
    "a", "b", "ab", "A", "B", "AB", "x", "X", " ", " ", ".", "-", "#", "1", "_",
    "\xC3\x9F",              // ß, folds to "ss"
    "ss", "SS", "s",
    "\xC4\xB0",              // İ, folds to "i" and a combining dot
    "i", "I",
    "\xCC\x87",              // combining dot above
    "\xCC\x81",              // combining acute
    "\xC3\xA9", "\xC3\x89",  // é É
    "\xD0\xBA", "\xD0\x9A",  // к К
    "\xE2\x84\xAA",          // Kelvin sign, folds to "k"
    "k", "K",
    "\xE2\x80\x94",          // em dash
    "\xFF",                  // never valid in UTF-8
    "\xC3",                  // a lead byte with nothing after it
};

std::string pieces(std::mt19937& rng, int min, int max) {
  std::string s;
  const int count = min + static_cast<int>(rng() % static_cast<unsigned>(max - min + 1));
  for (int k = 0; k < count; ++k) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// The matcher's answer for `text` on every way of passing over text this
// processor runs, each checked against the plain reading.
void expect_as_reference(const std::string& text, const std::vector<LexiconEntry>& entries,
                         const std::string& what) {
  const SpokenText want = reference(text, entries);
  PreparedLexicon lexicon = prepare_lexicon(entries, "en-US");
  const std::size_t ascii_head = lexicon.ascii.head;
  for (const auto path : available_filter_paths()) {
    // With the look-up of ASCII forms, and with the tries alone.
    for (const bool ascii : {true, false}) {
      lexicon.filter.path = path;
      lexicon.ascii.head = ascii ? ascii_head : 0;
      const SpokenText got = apply_lexicon(text, lexicon);
      const std::string where = what + ", path " + std::to_string(static_cast<int>(path)) +
                                (ascii ? ", ASCII forms" : ", tries") + ", text [" + text + "]";
      ASSERT_EQ(got.text, want.text) << where;
      ASSERT_EQ(got.replaced.size(), want.replaced.size()) << where;
      for (std::size_t k = 0; k < want.replaced.size(); ++k) {
        EXPECT_EQ(got.replaced[k].written.begin, want.replaced[k].written.begin) << where;
        EXPECT_EQ(got.replaced[k].written.end, want.replaced[k].written.end) << where;
        EXPECT_EQ(got.replaced[k].spoken.begin, want.replaced[k].spoken.begin) << where;
        EXPECT_EQ(got.replaced[k].spoken.end, want.replaced[k].spoken.end) << where;
      }
    }
  }
}

std::string describe(const std::vector<LexiconEntry>& entries) {
  std::string dictionary;
  for (const auto& e : entries)
    dictionary += "[" + e.written + (e.match_case ? "|case" : "") + (e.whole_word ? "|word" : "") + "|" +
                  e.language + (e.enabled ? "" : "|off") + "] ";
  return dictionary;
}

LexiconEntry random_entry(std::mt19937& rng, std::string written, int k) {
  const char* languages[] = {"", "", "", "en", "de"};
  LexiconEntry e;
  e.written = std::move(written);
  e.said = "<" + std::to_string(k) + ">";
  e.match_case = rng() % 3 == 0;
  e.whole_word = rng() % 3 != 0;
  e.language = languages[rng() % std::size(languages)];
  e.enabled = rng() % 10 != 0;
  return e;
}

}  // namespace

TEST(LexiconMatcher, AgreesWithEveryEntryTriedEverywhere) {
  std::mt19937 rng(20250219);
  for (int round = 0; round < 3000; ++round) {
    std::vector<LexiconEntry> entries;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k)
      // Every other round only forms of three bytes or more, which the
      // matcher screens for differently from shorter ones.
      entries.push_back(random_entry(rng, (round % 2 ? "ab" : "") + pieces(rng, 1, 3), k));
    const std::string text = pieces(rng, 0, 30);
    expect_as_reference(text, entries, "round " + std::to_string(round) + ", " + describe(entries));
    if (HasFatalFailure()) return;
  }
}

// Long stretches of ASCII, which the vector paths pass over many bytes at a
// time: forms must be found at any place of a block and across the edge
// of two, after any byte, and beside the odd byte beyond ASCII. Some rounds
// hold many forms, so that the groups the filter sorts them into overlap.
TEST(LexiconMatcher, FindsFormsAnywhereInLongAsciiText) {
  const char* const words[] = {"ab", "abc", "Abd", "ABX", "ba", "x", "X", "xy", "q", "qu", "zo", "Zor",
                               "1", "9a", "_", "_a", "a_", "b"};
  const char* const between[] = {" ", " ", " ", ", ", ".", "-", "#", "\n", "'", "(", ")", "!"};
  const char* const rare[] = {"\xC3\x9F", "\xE2\x84\xAA", "\xC4\xB0", "\xCC\x81", "\xFF", "\xC3"};
  std::mt19937 rng(40000217);
  for (int round = 0; round < 600; ++round) {
    std::vector<LexiconEntry> entries;
    const int count = round % 5 == 0 ? 40 + static_cast<int>(rng() % 60) : 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k) {
      std::string written;
      const int parts = 1 + static_cast<int>(rng() % 3);
      for (int p = 0; p < parts; ++p) {
        if (p > 0 && rng() % 3 == 0) written += between[rng() % std::size(between)];
        written += words[rng() % std::size(words)];
      }
      // Forms that begin or end with punctuation, or hold a byte beyond ASCII.
      if (rng() % 8 == 0) written = between[1 + rng() % (std::size(between) - 1)] + written;
      if (rng() % 8 == 0) written += between[1 + rng() % (std::size(between) - 1)];
      if (rng() % 12 == 0) written.insert(rng() % (written.size() + 1), rare[rng() % 3]);
      entries.push_back(random_entry(rng, written, k));
    }
    std::string text;
    const int length = 20 + static_cast<int>(rng() % 300);
    while (static_cast<int>(text.size()) < length) {
      text += words[rng() % std::size(words)];
      text += between[rng() % std::size(between)];
      if (rng() % 40 == 0) text += rare[rng() % std::size(rare)];
    }
    expect_as_reference(text, entries, "round " + std::to_string(round) + ", " + describe(entries));
    if (HasFatalFailure()) return;
  }
}

// Every character of two UTF-8 bytes beside a whole word, and as the start
// of a form written in its case-folded spelling: word edges and foldings
// of the scripts written in this range (accented Latin, Greek, Cyrillic,
// Hebrew, Arabic...), character by character.
TEST(LexiconMatcher, EveryTwoByteCharacterBoundsWordsAndFoldsAsIcuSays) {
  for (UChar32 c = 0x80; c < 0x800; ++c) {
    char bytes[4];
    int32_t size = 0;
    U8_APPEND_UNSAFE(bytes, size, c);
    const std::string ch(bytes, static_cast<std::size_t>(size));
    LexiconEntry word;
    word.written = "ab";
    word.said = "<word>";
    LexiconEntry folded;
    folded.written = fold(c) + "q";
    folded.said = "<folded>";
    folded.whole_word = false;
    const std::string text = "x" + ch + "ab" + ch + " ab" + ch + " " + ch + "q" + ch + "Q " + ch + "ab ab";
    expect_as_reference(text, {word, folded}, "U+" + std::to_string(c));
    if (HasFatalFailure()) return;
  }
}

// Forms longer than the sixteen bytes the ASCII look-up compares at once:
// a difference, a byte beyond ASCII or the text's end at every byte along
// them, before the sixteenth and after it.
TEST(LexiconMatcher, LongFormsDifferOrEndAnywhere) {
  const std::string base = "Abcdefghij klmnopqrstu vwxyzABCDEFGH";
  // ſ (long s) and the Kelvin sign fold to the ASCII "s" and "k" of the forms.
  const char* const changes[] = {"x", "X", " ", "\xC5\xBF", "\xC3\x9F", "\xE2\x84\xAA", "\xFF", ""};
  std::mt19937 rng(16161616);
  int round = 0;
  for (std::size_t at = 0; at < base.size(); ++at)
    for (const char* change : changes) {
      std::vector<LexiconEntry> entries;
      for (const std::size_t size : {14, 17, 20, 29, 36})
        entries.push_back(random_entry(rng, base.substr(0, size), static_cast<int>(entries.size())));
      std::string changed = base;
      changed.replace(at, 1, change);
      // The changed form inside a text, and the text cut short at the change.
      for (const std::string& text : {" " + changed + " " + base + ".", changed.substr(0, at + std::strlen(change))}) {
        expect_as_reference(text, entries, "round " + std::to_string(round++) + ", " + describe(entries));
        if (HasFatalFailure()) return;
      }
    }
}
