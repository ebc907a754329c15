#pragma once
// Subtitles show what was written, timed by what was said: the engine's word
// timings for the spoken text (after the pronunciation dictionary) turned
// back into the script's own words.
#include <string_view>
#include <vector>

// The word-timing record stays where the subtitle export defines it.
#include "media/subtitles.hpp"
#include "script/lexicon.hpp"

namespace narrafon {

// `spoken_words` are the engine's timings for `spoken.text`, in order;
// `written` is the text the dictionary was applied to. Each word is found
// in the spoken text from where the previous one ended (white space inside
// a word's text matches any white space). Words that touch a replacement
// are gathered with every other word touching the same replacement, and
// the group is written as the script's words for that stretch: one written
// word takes the group's whole time (first start to last end), several
// share it in equal parts, in order.
// Words outside every replacement, and words that cannot be found, are
// passed through unchanged, so a piece with no replacement gives the same
// words, and the same cues, as before.
std::vector<Word> written_words(const std::vector<Word>& spoken_words,
                                const SpokenText& spoken, std::string_view written);

}  // namespace narrafon
