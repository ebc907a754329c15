#pragma once
// The preview cache's file names, shared with the command line, which
// reports where a voice's preview is kept.
#include <string>
#include <string_view>

namespace narrafon {

// The file under "previews" in the data root that holds `short_name`
// speaking exactly `text`.
std::string preview_file_name(std::string_view short_name, std::string_view text);

}  // namespace narrafon
