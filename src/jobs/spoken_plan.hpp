#pragma once
// From a script to what a job speaks: pause marks (and, when asked, blank
// lines) become silences between chunks, and the pronunciation dictionary
// turns each chunk's written text into the text the engine reads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "script/lexicon.hpp"

namespace narrafon {

struct SpokenPlan {
  std::vector<std::string> spoken;   // what the engine reads, one per chunk
  // The script's own text of each chunk and the dictionary's replacements
  // in it; both empty when no chunk has a replacement (spoken == written).
  std::vector<std::string> written;
  std::vector<std::vector<SpanPair>> replaced;
  // Silence before each chunk, the last one after the last chunk (size
  // spoken.size() + 1); empty when there is none at all.
  std::vector<std::uint32_t> pauses;
  // Where each chapter begins (the index of its first chunk, ascending, the
  // first 0) and its title; both empty when the voice-over has no chapters.
  std::vector<std::size_t> chapter_starts;
  std::vector<std::string> chapter_titles;
};

// One chapter of a book or of a script cut at its headings.
struct ChapterText {
  std::string title;
  std::string text;
};

// A spoken chunk may grow past twice its written length only up to this
// many characters: beyond it a dictionary entry has gone wrong, and one
// engine run would have far more to say than a chunk is meant to hold.
inline constexpr std::size_t kMaxSpokenChunkChars = 3200;

// The script's chunks and pauses, without the dictionary. Throws
// CommandError naming every bad pause mark by its line.
SpokenPlan plan_script(std::string_view script, std::uint32_t paragraph_pause_ms);

// The chapters planned one after another, each like a script of its own so
// that every chapter starts a new chunk. Throws CommandError naming a
// chapter with nothing to say, or a bad pause mark by chapter and line.
SpokenPlan plan_chapters(const std::vector<ChapterText>& chapters, std::uint32_t paragraph_pause_ms);

// A script cut into chapters at its lines that start with "# " (a Markdown
// heading): the heading's text is the chapter's title and its first words.
// Text before the first heading is a chapter of its own, with no title.
// Empty when the script has no such line.
std::vector<ChapterText> script_chapters(std::string_view script);

// Applies the dictionary to the plan's chunks. Throws CommandError when an
// entry leaves a chunk with nothing to say or makes it far too long.
void apply_plan_lexicon(SpokenPlan& plan, const PreparedLexicon& lexicon);

// The text of one line of a podcast: the marks become silence, the text
// between them is read with the dictionary. Throws as above, naming
// `where` ("Line 3").
struct SpokenLine {
  struct Part {
    std::string spoken, written;
    std::vector<SpanPair> replaced;
    std::uint32_t pause_ms = 0;  // silence before this part's text
  };
  std::vector<Part> parts;        // at least one text part
  std::uint32_t trailing_ms = 0;  // silence after the last part
};
SpokenLine plan_line(std::string_view text, const PreparedLexicon* lexicon, const std::string& where);

// The script's written text of chunk `i` (equal to the spoken text when
// nothing was replaced).
const std::string& written_chunk(const SpokenPlan& plan, std::size_t i);

// The plan's members for a job record, and back (absent members are the
// plan of a record written before the dictionary existed). from_json
// throws json::exception on a damaged record.
void plan_to_json(const SpokenPlan& plan, json& record);
SpokenPlan plan_from_json(const json& record);

}  // namespace narrafon
