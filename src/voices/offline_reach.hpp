#pragma once
// What the offline voices cannot speak: languages espeak-ng has no voice
// for (data/no_offline_voice.json), and scripts a language's offline voice
// reads aloud as character names ("Chinese letter") instead of words
// (data/offline_scripts.json). The engine's tests check both lists against
// espeak-ng itself. A voice that falls in either is "online only" for such
// text, and a job that would speak it offline is refused before it starts.
#include <string>
#include <string_view>

#include "json.hpp"

namespace narrafon {

// The locale of a voice: the catalogue's, else the short name without its
// last part ("ja-JP-NanamiNeural" -> "ja-JP").
std::string voice_locale(std::string_view short_name);

// Whether the offline engine has a voice for the locale's language at all.
bool speaks_offline(std::string_view locale);

// The script of `text` that the offline voice of `locale` cannot read
// ("kanji"), or "" when it can read all of it.
std::string unreadable_script(std::string_view locale, std::string_view text);

// Why `voice` cannot speak `text` offline, as one plain sentence without
// the closing advice ("Nanami (Japanese) speaks only online: the offline
// voice cannot read kanji"), or "" when it can.
std::string offline_gap(std::string_view voice, std::string_view text);

// Both lists as the page reads them: {"noOfflineVoice": [...],
// "offlineScripts": [...]}.
const json& offline_reach_data();

}  // namespace narrafon
