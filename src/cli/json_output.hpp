#pragma once
#include "json.hpp"

namespace narrafon {

using JsonSink = nlohmann::detail::output_adapter_t<char>;

// Writes `value` exactly as the general serialiser's compact dump (UTF-8
// kept as it is, invalid bytes replaced) would, faster for long strings:
// their plain runs are copied whole rather than looked at byte by byte.
void write_json(const JsonSink& out, const json& value);

}  // namespace narrafon
