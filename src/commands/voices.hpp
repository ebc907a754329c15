#pragma once
// The preview cache's file names, shared with the command line, which
// reports where a voice's preview is kept.
#include <filesystem>
#include <string>
#include <string_view>

#include "json.hpp"

namespace narrafon {

// The file under "previews" in the data root that holds `short_name`
// speaking exactly `text`.
std::string preview_file_name(std::string_view short_name, std::string_view text);

// The same text spoken by the built-in offline voice in the online voice's
// place: kept apart, so that a preview made offline never stands in for
// the online voice once the service is back.
std::string offline_preview_file_name(std::string_view short_name, std::string_view text);

// The cached file that `preview_voice` with these arguments plays now (it
// may not exist yet): the offline rendition when the voice source setting
// is offline, otherwise the online one, or after a run that fell back to
// the offline voice, that one.
std::filesystem::path cached_preview_file(const std::filesystem::path& previews, const json& args);

}  // namespace narrafon
