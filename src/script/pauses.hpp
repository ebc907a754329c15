#pragma once
// Pause marks in a script ("[pause 1.5s]", "[pause 800ms]") and the silence
// between paragraphs: the script becomes spoken pieces and pauses, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narrafon {

// The longest pause one mark may ask for.
inline constexpr std::uint32_t kMaxPauseMs = 60000;

// One piece of a script: text to speak, or a pause (then `text` is empty).
struct ScriptPiece {
  std::string text;
  std::uint32_t pause_ms = 0;
};

struct PausedScript {
  std::vector<ScriptPiece> pieces;
  // One line per bad mark (the first five), naming its line and the mark as
  // written; empty when the script is fine. Nothing should be spoken then.
  std::string error;
};

// The value of a mark ("1.5s", "800ms", "2 s"; any letter case) in whole
// milliseconds, halves rounded up; nullopt when it is not one or exceeds
// kMaxPauseMs.
std::optional<std::uint32_t> pause_value_ms(std::string_view value);

// Splits `script` at pause marks: "[pause" (any letter case) followed by
// white space or "]" starts one, and it ends at the next "]" on its line.
// Text between marks is kept as it is (pieces of only white space are
// dropped); marks in a row add up. With `paragraph_pause_ms` above zero,
// text is also split at blank lines and a pause of that length put between
// the paragraphs, unless marks already stand there; with zero, paragraphs
// are left alone and a script without marks is one piece, equal to it.
PausedScript split_pauses(std::string_view script, std::uint32_t paragraph_pause_ms = 0);

}  // namespace narrafon
