#pragma once
// One JSON type for the whole core: ordered, so records serialise their
// members in the order they are declared.
#include <nlohmann/json.hpp>

namespace narrafon {
using json = nlohmann::ordered_json;
}
