#include "media/written_words.hpp"

#include <algorithm>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace narrafon {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// White space by the Unicode property; the engines split words on it.
std::size_t space_length(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (p[i] < 0x80) return (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r')) ? 1 : 0;
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, k, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(k) - i : 0;
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (std::size_t n = space_length(s, i)) i += n;
  return i;
}

// The white-space separated tokens of `s`, as views into it.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = skip_space(s, 0);
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && space_length(s, j) == 0) ++j;
    out.push_back(s.substr(i, j - i));
    i = skip_space(s, j);
  }
  return out;
}

struct Located {
  std::size_t begin = npos, end = npos;  // in the spoken text; npos: not found
};

// Where the word's tokens stand in `text`, at or after `from`, separated
// only by white space.
Located locate(std::string_view text, std::size_t from, const std::vector<std::string_view>& parts) {
  if (parts.empty()) return {};
  for (std::size_t at = text.find(parts[0], from); at != npos; at = text.find(parts[0], at + 1)) {
    std::size_t end = at + parts[0].size();
    bool whole = true;
    for (std::size_t k = 1; k < parts.size() && whole; ++k) {
      const std::size_t next = skip_space(text, end);
      whole = next > end && text.compare(next, parts[k].size(), parts[k]) == 0;
      end = next + parts[k].size();
    }
    if (whole) return {at, end};
  }
  return {};
}

// A spoken-text position on the written text. Inside a replacement it
// snaps outward, to the replacement's start for a begin and its end for an
// end; elsewhere it keeps its distance from the last replacement before it.
std::size_t to_written(std::size_t pos, const std::vector<SpanPair>& pairs, bool is_end) {
  std::size_t spoken_base = 0, written_base = 0;
  for (const SpanPair& p : pairs) {
    if (pos <= p.spoken.begin) break;
    if (pos < p.spoken.end) return is_end ? p.written.end : p.written.begin;
    spoken_base = p.spoken.end;
    written_base = p.written.end;
  }
  return written_base + (pos - spoken_base);
}

}  // namespace

std::vector<Word> written_words(const std::vector<Word>& spoken_words,
                                const SpokenText& spoken, std::string_view written) {
  if (spoken.replaced.empty()) return spoken_words;
  const std::string_view text = spoken.text;
  const auto& pairs = spoken.replaced;

  // Each word's place in the spoken text, and the replacements it touches
  // as an index range [first, last] (first > last: none).
  struct Place {
    Located at;
    std::size_t first = 1, last = 0;
  };
  std::vector<Place> places(spoken_words.size());
  std::size_t cursor = 0;
  for (std::size_t k = 0; k < spoken_words.size(); ++k) {
    Place& place = places[k];
    place.at = locate(text, cursor, tokens(spoken_words[k].text));
    if (place.at.begin == npos) continue;
    cursor = place.at.end;
    auto touches = [&](const SpanPair& p) {
      return place.at.begin < p.spoken.end && place.at.end > p.spoken.begin;
    };
    auto it = std::lower_bound(pairs.begin(), pairs.end(), place.at.begin,
                               [](const SpanPair& p, std::size_t v) { return p.spoken.end <= v; });
    if (it == pairs.end() || !touches(*it)) continue;
    place.first = static_cast<std::size_t>(it - pairs.begin());
    place.last = place.first;
    while (place.last + 1 < pairs.size() && touches(pairs[place.last + 1])) ++place.last;
  }

  std::vector<Word> out;
  out.reserve(spoken_words.size());
  for (std::size_t k = 0; k < spoken_words.size();) {
    if (places[k].first > places[k].last) {
      out.push_back(spoken_words[k++]);
      continue;
    }
    // The group: following words that share a replacement with it.
    std::size_t end = k + 1;
    std::size_t last_pair = places[k].last;
    while (end < spoken_words.size() && places[end].first <= places[end].last &&
           places[end].first <= last_pair) {
      last_pair = std::max(last_pair, places[end].last);
      ++end;
    }
    const std::size_t wb = to_written(places[k].at.begin, pairs, false);
    const std::size_t we = to_written(places[end - 1].at.end, pairs, true);
    const auto parts = tokens(written.substr(wb, we > wb ? we - wb : 0));
    double start = spoken_words[k].offset, stop = start;
    for (std::size_t j = k; j < end; ++j)
      stop = std::max(stop, spoken_words[j].offset + spoken_words[j].duration);
    if (!parts.empty()) {
      const double share = (stop - start) / static_cast<double>(parts.size());
      for (std::size_t j = 0; j < parts.size(); ++j)
        out.push_back(Word{start + share * static_cast<double>(j), share, std::string(parts[j])});
    }
    k = end;
  }
  return out;
}

}  // namespace narrafon
