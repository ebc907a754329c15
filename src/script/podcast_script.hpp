#pragma once
// A pasted conversation read as podcast lines: "Name: what they say", one
// per line. The Podcast page's import and the command line both read
// scripts through this, so a script means the same in both.
#include <string>
#include <string_view>
#include <vector>

namespace narrafon {

struct ScriptLine {
  std::string speaker;
  std::string text;
};
struct ScriptSpeaker {
  std::string name;
  std::size_t lines = 0;
};
// A line with text that names no speaker, shown to the user rather than
// dropped without a word.
struct UnattributedLine {
  std::size_t line_number = 0;  // 1-based, in the pasted text
  std::string text;
};
struct PodcastScript {
  std::vector<ScriptLine> lines;
  std::vector<ScriptSpeaker> speakers;  // in order of first appearance
  std::vector<UnattributedLine> unattributed;
};

// Splits at line feeds (a carriage return before one belongs to the break)
// and keeps each line with a speaker before its first colon and text after
// it; white space around both is trimmed.
PodcastScript parse_podcast_lines(std::string_view text);

// Which character speaks each speaker's lines: the character of the same
// name (trimmed, letter case counting, as speakers are told apart), else
// one no speaker has claimed by name, in order, round the cast. A guessed
// character is marked so the user is asked to check it: a misspelt name
// must never silently take another speaker's voice.
struct SpeakerMatch {
  std::size_t character = 0;
  bool by_name = false;
};
std::vector<SpeakerMatch> match_speakers(const std::vector<ScriptSpeaker>& speakers,
                                         const std::vector<std::string>& characters);

inline constexpr const char* kEmptyScriptMessage = "Please paste your script first.";
inline constexpr const char* kNoSpeakersMessage = "No speakers found. Use the format: Name: dialogue text";

}  // namespace narrafon
