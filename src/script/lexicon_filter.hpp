#pragma once
// The dictionary's first look at a text: passes over stretches of ASCII
// where no written form can begin, many bytes at a time, and stops at every
// place that needs a closer look. It may stop where nothing matches; it
// never passes over a place where something could.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace narrafon {

struct LexiconStartFilter {
  // The ways of passing over text, slowest first. Every one stops at least
  // where the slower ones would; `scalar` leaves all the work to the caller.
  enum class Path : std::uint8_t { scalar, ssse3, avx2 };
  Path path = Path::scalar;
  // Written forms are spread over eight groups: for each of a place's
  // first three bytes, the groups whose forms allow that byte there, looked
  // up by the byte's low and high half (four bits each). A place is kept
  // when some group allows all three bytes.
  struct Groups {
    alignas(16) std::uint8_t low[3][16] = {};
    alignas(16) std::uint8_t high[3][16] = {};
  };
  Groups at_word_start;  // forms kept only where no word character comes before
  Groups anywhere;       // forms kept wherever they are
};

// One written form as the filter sees it: its case-folded bytes (only the
// first three count) and whether it may begin right after a word character.
struct FilterForm {
  std::string_view folded;
  bool after_word = false;
};

// The filter for these forms, on the fastest path this processor runs.
LexiconStartFilter build_start_filter(const std::vector<FilterForm>& forms);

// Every path this processor can run, slowest first.
std::vector<LexiconStartFilter::Path> available_filter_paths();

// The first place from `i` on that needs a closer look: a place some form
// may begin, or a place with a byte beyond ASCII among its first three; `n`
// when there is none. Returns `i` itself on the scalar path.
std::size_t next_possible_start(const LexiconStartFilter& filter, const std::uint8_t* s,
                                std::size_t n, std::size_t i);

}  // namespace narrafon
