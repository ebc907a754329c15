#include "script/lexicon_filter.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define NARRAFON_X86 1
#include <immintrin.h>
#endif

namespace narrafon {
namespace {

using Path = LexiconStartFilter::Path;

constexpr int kGroups = 8;

// The text bytes that fold to `b`: a letter in either case.
using Groups = LexiconStartFilter::Groups;

void allow_byte(Groups& f, int at, std::uint8_t b, std::uint8_t group_bit) {
  auto allow = [&](std::uint8_t x) {
    f.low[at][x & 15] |= group_bit;
    f.high[at][x >> 4] |= group_bit;
  };
  allow(b);
  if (b >= 'a' && b <= 'z') allow(static_cast<std::uint8_t>(b - 32));
  if (b >= 'A' && b <= 'Z') allow(static_cast<std::uint8_t>(b + 32));
}

void allow_any_ascii(Groups& f, int at, std::uint8_t group_bit) {
  for (int x = 0; x < 16; ++x) f.low[at][x] |= group_bit;
  for (int x = 0; x < 8; ++x) f.high[at][x] |= group_bit;
}

#ifdef NARRAFON_X86
bool is_ascii_word_byte(std::uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

// Masks for the vector paths: which bytes are ASCII word characters, by
// their low half, as bits of their high half (0 to 7).
struct WordBytes {
  alignas(16) std::uint8_t low[16] = {};
  alignas(16) std::uint8_t high[16] = {};
  WordBytes() {
    for (int b = 0; b < 128; ++b)
      if (is_ascii_word_byte(static_cast<std::uint8_t>(b))) low[b & 15] |= std::uint8_t(1u << (b >> 4));
    for (int h = 0; h < 8; ++h) high[h] = std::uint8_t(1u << h);
  }
};
const WordBytes kWordBytes;

// The groups a vector of bytes allows, by the tables for their two halves.
__attribute__((target("avx2"))) inline __m256i groups_of(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}
__attribute__((target("avx2"))) inline __m256i table32(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}
__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}
__attribute__((target("ssse3"))) inline __m128i groups_of(__m128i v, __m128i low, __m128i high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  return _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
                       _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
}
inline __m128i table16(const std::uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); }
inline __m128i load16(const std::uint8_t* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

// The vector paths look at the byte before each place and its first three.
// A text's first block takes its byte before from the block itself, moved
// by one; its last block is looked at where it ends exactly on the text's
// end, so that nothing is read past either end. Texts too short for one
// block are looked at on a copy with room to read on either side: before
// the text there is no word character, and what follows its end never
// matters, since a form shorter than three bytes lets any byte follow it
// and a longer one cannot begin there.
constexpr std::size_t kCopy = 80;

inline const std::uint8_t* edge_copy(std::uint8_t (&copy)[kCopy], const std::uint8_t* s, std::size_t n,
                                     std::size_t i, std::size_t width) {
  std::memset(copy, 0, sizeof copy);
  copy[0] = i > 0 ? s[i - 1] : ' ';
  std::memcpy(copy + 1, s + i, std::min(n - i, width + 2));
  return copy + 1;
}

// The last two places of a text, from `i` on, as stops: a form can begin
// there only when it is shorter than three bytes, or when a byte beyond
// ASCII there folds to more.
inline std::uint32_t last_places(const LexiconStartFilter& f, const std::uint8_t* s, std::size_t n,
                                 std::size_t i) {
  std::uint32_t stops = 0;
  for (std::size_t p = n - 2; p < n; ++p) {
    if (p < i || p - i >= 32) continue;
    if (f.short_forms || (s[p] | s[n - 1]) >= 0x80) stops |= 1u << (p - i);
  }
  return stops;
}

__attribute__((target("avx2"))) std::size_t first_block_avx2(const LexiconStartFilter& f,
                                                              const std::uint8_t* s, std::size_t n,
                                                              std::size_t i, std::uint32_t& stops) {
  const __m256i zero = _mm256_setzero_si256();
  const Groups& w = f.at_word_start;
  const Groups& a = f.anywhere;
  const __m256i w_low0 = table32(w.low[0]), w_low1 = table32(w.low[1]), w_low2 = table32(w.low[2]);
  const __m256i w_high0 = table32(w.high[0]), w_high1 = table32(w.high[1]), w_high2 = table32(w.high[2]);
  const __m256i a_low0 = table32(a.low[0]), a_low1 = table32(a.low[1]), a_low2 = table32(a.low[2]);
  const __m256i a_high0 = table32(a.high[0]), a_high1 = table32(a.high[1]), a_high2 = table32(a.high[2]);
  const __m256i word_low = table32(kWordBytes.low), word_high = table32(kWordBytes.high);
  auto block = [&](const std::uint8_t* at, bool text_start) __attribute__((target("avx2"))) {
    const __m256i v0 = load32(at), v1 = load32(at + 1), v2 = load32(at + 2);
    // At the text's start the byte before its first place is none: a zero.
    const __m256i before =
        text_start ? _mm256_alignr_epi8(v0, _mm256_permute2x128_si256(v0, v0, 0x08), 15) : load32(at - 1);
    const __m256i no_word_before = _mm256_cmpeq_epi8(groups_of(before, word_low, word_high), zero);
    const __m256i at_word_start =
        _mm256_and_si256(_mm256_and_si256(groups_of(v0, w_low0, w_high0), groups_of(v1, w_low1, w_high1)),
                         _mm256_and_si256(groups_of(v2, w_low2, w_high2), no_word_before));
    const __m256i anywhere =
        _mm256_and_si256(_mm256_and_si256(groups_of(v0, a_low0, a_high0), groups_of(v1, a_low1, a_high1)),
                         groups_of(v2, a_low2, a_high2));
    const __m256i groups = _mm256_or_si256(at_word_start, anywhere);
    const auto kept = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(groups, zero)));
    const auto beyond_ascii =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(v0, v1), v2)));
    return kept | beyond_ascii;
  };
  alignas(32) std::uint8_t copy[kCopy];
  while (i < n) {
    if (i > 0 && i + 32 + 2 <= n) {
      stops = block(s + i, false);
    } else if (i == 0 && 32 + 2 <= n) {
      stops = block(s, true);
    } else if (n >= 32 + 3) {
      // The block that ends on the text's end, then the last two places.
      const std::size_t p = n - 32 - 2;
      const std::size_t moved = i - p;
      stops = moved < 32 ? block(s + p, false) >> moved : 0;
      stops |= last_places(f, s, n, i);
    } else {
      stops = block(edge_copy(copy, s, n, i, 32), false);
    }
    if (n - i < 32) stops &= (1u << (n - i)) - 1;
    if (stops) return i;
    i += 32;
  }
  stops = 0;
  return n;
}

__attribute__((target("ssse3"))) std::size_t first_block_ssse3(const LexiconStartFilter& f,
                                                                const std::uint8_t* s, std::size_t n,
                                                                std::size_t i, std::uint32_t& stops) {
  const __m128i zero = _mm_setzero_si128();
  const Groups& w = f.at_word_start;
  const Groups& a = f.anywhere;
  const __m128i w_low0 = table16(w.low[0]), w_low1 = table16(w.low[1]), w_low2 = table16(w.low[2]);
  const __m128i w_high0 = table16(w.high[0]), w_high1 = table16(w.high[1]), w_high2 = table16(w.high[2]);
  const __m128i a_low0 = table16(a.low[0]), a_low1 = table16(a.low[1]), a_low2 = table16(a.low[2]);
  const __m128i a_high0 = table16(a.high[0]), a_high1 = table16(a.high[1]), a_high2 = table16(a.high[2]);
  const __m128i word_low = table16(kWordBytes.low), word_high = table16(kWordBytes.high);
  auto block = [&](const std::uint8_t* at, bool text_start) __attribute__((target("ssse3"))) {
    const __m128i v0 = load16(at), v1 = load16(at + 1), v2 = load16(at + 2);
    const __m128i before = text_start ? _mm_slli_si128(v0, 1) : load16(at - 1);
    const __m128i no_word_before = _mm_cmpeq_epi8(groups_of(before, word_low, word_high), zero);
    const __m128i at_word_start =
        _mm_and_si128(_mm_and_si128(groups_of(v0, w_low0, w_high0), groups_of(v1, w_low1, w_high1)),
                      _mm_and_si128(groups_of(v2, w_low2, w_high2), no_word_before));
    const __m128i anywhere =
        _mm_and_si128(_mm_and_si128(groups_of(v0, a_low0, a_high0), groups_of(v1, a_low1, a_high1)),
                      groups_of(v2, a_low2, a_high2));
    const __m128i groups = _mm_or_si128(at_word_start, anywhere);
    const auto kept = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(groups, zero))) & 0xFFFFu;
    const auto beyond_ascii =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v0, v1), v2)));
    return kept | beyond_ascii;
  };
  alignas(32) std::uint8_t copy[kCopy];
  while (i < n) {
    if (i > 0 && i + 16 + 2 <= n) {
      stops = block(s + i, false);
    } else if (i == 0 && 16 + 2 <= n) {
      stops = block(s, true);
    } else if (n >= 16 + 3) {
      // The block that ends on the text's end, then the last two places.
      const std::size_t p = n - 16 - 2;
      const std::size_t moved = i - p;
      stops = moved < 32 ? block(s + p, false) >> moved : 0;
      stops |= last_places(f, s, n, i);
    } else {
      stops = block(edge_copy(copy, s, n, i, 16), false);
    }
    if (n - i < 16) stops &= (1u << (n - i)) - 1;
    if (stops) return i;
    i += 16;
  }
  stops = 0;
  return n;
}

#endif

// Spreads the forms over the eight groups. Forms are grouped by their first
// two bytes, and each pair joins the group it widens least: a group allows
// every first byte of its pairs with every second one, so a group of "zo"
// and "va" lets "za" and "vo" through too.
Groups make_groups(const std::vector<const FilterForm*>& forms) {
  Groups groups;
  struct Pair {
    std::uint8_t first, second;  // case-folded; second 0 = a one-byte form
    std::vector<const FilterForm*> forms;
  };
  std::vector<Pair> pairs;
  auto lower = [](char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
  };
  // Both bytes are ASCII: forms with other bytes there were left out.
  constexpr std::uint16_t kNone = 0xFFFF;
  std::vector<std::uint16_t> pair_of(128 * 128, kNone);
  for (const FilterForm* form : forms) {
    const std::uint8_t first = lower(form->folded[0]);
    const std::uint8_t second = form->folded.size() > 1 ? lower(form->folded[1]) : 0;
    std::uint16_t& at = pair_of[first * 128 + second];
    if (at == kNone) {
      at = static_cast<std::uint16_t>(pairs.size());
      pairs.push_back(Pair{first, second, {}});
    }
    pairs[at].forms.push_back(form);
  }
  // Pairs with more forms first, since they widen a group the same.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.forms.size() > b.forms.size(); });
  std::array<std::bitset<128>, kGroups> firsts, seconds;
  std::array<std::size_t, kGroups> filled{};
  for (const Pair& pair : pairs) {
    auto seconds_in = [&](int g, bool with_pair) -> std::size_t {
      // A one-byte form lets any second byte through.
      if (seconds[g].all() || (with_pair && pair.second == 0)) return 128;
      return seconds[g].count() + (with_pair && !seconds[g].test(pair.second));
    };
    int group = 0;
    std::size_t best = 0;
    for (int g = 0; g < kGroups; ++g) {
      const std::size_t widened = (firsts[g].count() + !firsts[g].test(pair.first)) * seconds_in(g, true) -
                                  firsts[g].count() * seconds_in(g, false);
      if (g == 0 || widened < best || (widened == best && filled[g] < filled[group])) {
        best = widened;
        group = g;
      }
    }
    firsts[group].set(pair.first);
    if (pair.second == 0)
      seconds[group].set();
    else
      seconds[group].set(pair.second);
    filled[group] += pair.forms.size();
    const auto bit = static_cast<std::uint8_t>(1u << group);
    for (const FilterForm* form : pair.forms)
      for (int at = 0; at < 3; ++at) {
        if (static_cast<std::size_t>(at) < form->folded.size())
          allow_byte(groups, at, static_cast<std::uint8_t>(form->folded[at]), bit);
        else
          allow_any_ascii(groups, at, bit);
      }
  }
  return groups;
}

}  // namespace

std::vector<Path> available_filter_paths() {
  std::vector<Path> paths{Path::scalar};
#ifdef NARRAFON_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) paths.push_back(Path::ssse3);
  if (__builtin_cpu_supports("avx2")) paths.push_back(Path::avx2);
#endif
  return paths;
}

LexiconStartFilter build_start_filter(const std::vector<FilterForm>& forms) {
  static const Path fastest = available_filter_paths().back();
  LexiconStartFilter f;
  f.path = fastest;
  std::vector<const FilterForm*> at_word_start, anywhere;
  for (const FilterForm& form : forms) {
    if (form.folded.empty()) continue;
    if (form.folded.size() < 3) f.short_forms = true;
    // A form with a byte beyond ASCII among its first three can only begin
    // where the text has one too, and such places are always kept.
    const std::size_t head = std::min<std::size_t>(3, form.folded.size());
    if (std::any_of(form.folded.begin(), form.folded.begin() + head,
                    [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; }))
      continue;
    (form.after_word ? anywhere : at_word_start).push_back(&form);
  }
  f.at_word_start = make_groups(at_word_start);
  f.anywhere = make_groups(anywhere);
  return f;
}

LexiconStartScan::LexiconStartScan(const LexiconStartFilter& filter, const std::uint8_t* s, std::size_t n)
    : filter_(filter), s_(s), n_(n), block_(n) {
#ifdef NARRAFON_X86
  if (filter.path == Path::avx2) width_ = 32;
  if (filter.path == Path::ssse3) width_ = 16;
#endif
}

std::size_t LexiconStartScan::look_from(std::size_t i) {
  if (width_ == 0) return i;
  if (i >= n_) return n_;
#ifdef NARRAFON_X86
  block_ = filter_.path == Path::avx2 ? first_block_avx2(filter_, s_, n_, i, stops_)
                                      : first_block_ssse3(filter_, s_, n_, i, stops_);
#endif
  return stops_ ? block_ + static_cast<std::size_t>(__builtin_ctz(stops_)) : n_;
}

}  // namespace narrafon
