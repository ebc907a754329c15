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
    const std::size_t colon = line.find(':');
    const std::string_view speaker = colon == std::string_view::npos ? std::string_view() : trim_white_space(line.substr(0, colon));
    const std::string_view spoken = colon == std::string_view::npos ? std::string_view() : trim_white_space(line.substr(colon + 1));
    if (speaker.empty() || spoken.empty()) {
      parsed.unattributed.push_back({number, std::string(line)});
      continue;
    }
    auto [it, fresh] = position.try_emplace(std::string(speaker), parsed.speakers.size());
    if (fresh) parsed.speakers.push_back({std::string(speaker), 0});
    ++parsed.speakers[it->second].lines;
    parsed.lines.push_back({std::string(speaker), std::string(spoken)});
  }
  return parsed;
}

}  // namespace narrafon
