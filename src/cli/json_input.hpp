#pragma once
#include <optional>
#include <string_view>

#include "json.hpp"

namespace narrafon {
// The JSON value of `text`, read quickly; nothing when the text needs the
// general parser (which also words any error).
std::optional<json> parse_json_quickly(std::string_view text);
}  // namespace narrafon
