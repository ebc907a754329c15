/*
 * Splits pasted dialogue into speaker and text, then gives each speaker an index into the cast.
 * The speakers vector keeps the order of first appearance and the result of match_speakers follows
 * it, so entry k of one belongs to entry k of the other. The two functions share no state.
 */
#include "script/podcast_script.hpp"

#include <map>

#include "base/trim.hpp"

namespace narrafon {

PodcastScript parse_podcast_lines(std::string_view text) {
  PodcastScript parsed;
  std::map<std::string, std::size_t, std::less<>> position;
  std::size_t start = 0;
  std::size_t number = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++number;

    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    // Only the first colon divides, so "Ann: at 10:30" gives "Ann" and "at 10:30".
    const std::size_t colon = line.find(':');
    const std::string_view speaker = colon == std::string_view::npos ? std::string_view() : trim_white_space(line.substr(0, colon));
    const std::string_view spoken = colon == std::string_view::npos ? std::string_view() : trim_white_space(line.substr(colon + 1));
    if (speaker.empty() || spoken.empty()) {
      parsed.unattributed.push_back({number, std::string(line)});
      continue;
    }
    // The size before the push is the index a new speaker is about to get; a known name keeps its
    // old one.
    auto [it, fresh] = position.try_emplace(std::string(speaker), parsed.speakers.size());
    if (fresh) parsed.speakers.push_back({std::string(speaker), 0});
    ++parsed.speakers[it->second].lines;
    parsed.lines.push_back({std::string(speaker), std::string(spoken)});
  }
  return parsed;
}

std::vector<SpeakerMatch> match_speakers(const std::vector<ScriptSpeaker>& speakers,
                                         const std::vector<std::string>& characters) {
  std::vector<SpeakerMatch> matches(speakers.size());
  // Without this return, free would stay empty and the remainder below would divide by zero.
  if (characters.empty()) return matches;
  std::vector<bool> claimed(characters.size(), false);
  for (std::size_t k = 0; k < speakers.size(); ++k)
    for (std::size_t c = 0; c < characters.size(); ++c)
      if (trim_white_space(characters[c]) == speakers[k].name) {
        matches[k] = {c, true};
        claimed[c] = true;
        break;
      }
  std::vector<std::size_t> free;
  for (std::size_t c = 0; c < characters.size(); ++c)
    if (!claimed[c]) free.push_back(c);
  // With every character claimed by name, the others go round the whole cast.
  if (free.empty())
    for (std::size_t c = 0; c < characters.size(); ++c) free.push_back(c);
  // Speakers Ann, Bob and Cy with the cast Cy, Dan: Cy claims 0, free is {1}, so Ann and Bob both
  // get 1.
  std::size_t next = 0;
  for (auto& m : matches)
    if (!m.by_name) m.character = free[next++ % free.size()];
  return matches;
}

}  // namespace narrafon
