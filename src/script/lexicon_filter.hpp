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
  // Some form is shorter than three bytes: the last two places of a text
  // may hold one.
  bool short_forms = false;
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

// Goes through a text's places that need a closer look: places some form
// may begin, and places with a byte beyond ASCII among their first three.
// The vector paths look at a block of places at once and keep what they
// found, so that places close together cost one look.
class LexiconStartScan {
 public:
  LexiconStartScan(const LexiconStartFilter& filter, const std::uint8_t* s, std::size_t n);
  // The first such place from `i` on, `n` when there is none; `i` itself on
  // the scalar path.
  std::size_t next(std::size_t i) {
    if (i - block_ < width_) {  // inside the block looked at last
      if (const std::uint32_t later = stops_ >> (i - block_))
        return i + static_cast<std::size_t>(__builtin_ctz(later));
      i = block_ + width_;
    }
    return look_from(i);
  }

 private:
  std::size_t look_from(std::size_t i);
  const LexiconStartFilter& filter_;
  const std::uint8_t* s_;
  std::size_t n_;
  std::size_t block_;      // where the last block looked at begins
  std::size_t width_ = 0;  // its places; 0 on the scalar path
  std::uint32_t stops_ = 0;  // a bit for each of its places that needs a look
};

}  // namespace narrafon
