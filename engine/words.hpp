#pragma once
// Input text handling and the word-timing list written beside the audio.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The text as code points, cleaned so that it is safe to hand to espeak-ng:
// invalid UTF-8 becomes U+FFFD and control characters other than tab and
// line breaks become spaces (they cannot be spoken). Positions in this
// string are the positions espeak-ng reports.
std::u32string clean_text(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
// The whole text of the file given with --text-file= (a text too long for
// one command-line argument). Only a regular file of at most 16 MB is read;
// throws std::runtime_error with a one-line reason otherwise.
std::string read_text_file(const std::string& path);
bool is_blank(std::u32string_view text);

// One espeak-ng word event: 1-based character position and start time.
struct WordEvent {
  int text_position = 0;
  double start_ms = 0;
};

struct Word {
  double offset = 0;    // ms from the start of the audio
  double duration = 0;  // ms
  std::string text;     // as written, punctuation attached
};

// Maps word events back onto the whitespace-separated words of `text`.
// Several events inside one written word (a number read as several words)
// make one entry; a written word with no event of its own (a lone dash) is
// attached to the entry before it. `speech_end` gives, for a span
// [start_ms, limit_ms), the time where audible sound in it ends.
std::vector<Word> map_words(std::u32string_view text, const std::vector<WordEvent>& events,
                            double audio_end_ms,
                            const std::function<double(double, double)>& speech_end);

// JSON array of {offset, duration, text}, times rounded to whole ms.
std::string words_json(const std::vector<Word>& words);

}  // namespace engine
