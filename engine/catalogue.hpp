#pragma once
// The built-in voice catalogue, compiled into the engine.
#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct CatalogueVoice {
  std::string short_name;
  std::string locale;
  bool female = false;
  // Position among the catalogue voices of the same locale and gender, so
  // that voices sharing a locale can be given different sounds.
  int rank = 0;
};

// The catalogue exactly as shipped, a JSON array of voice entries.
std::string_view catalogue_json();

std::optional<CatalogueVoice> find_voice(std::string_view short_name);

}  // namespace engine
