/*
 * Finds a voice by parsing the compiled-in JSON afresh on each call and walking its entries in
 * order.
 */
#include "catalogue.hpp"

#include <map>
#include <nlohmann/json.hpp>

extern const char kCatalogueJson[];

namespace engine {

std::string_view catalogue_json() { return kCatalogueJson; }

std::optional<CatalogueVoice> find_voice(std::string_view short_name) {
  const auto list = nlohmann::json::parse(kCatalogueJson);
  std::map<std::pair<std::string, bool>, int> seen;
  for (const auto& entry : list) {
    CatalogueVoice voice;
    voice.short_name = entry.at("shortName").get<std::string>();
    voice.locale = entry.at("locale").get<std::string>();
    voice.female = entry.at("gender").get<std::string>() == "Female";
    // Entries before the match must be counted too: the third female voice of a locale gets rank
    // 2.
    voice.rank = seen[{voice.locale, voice.female}]++;
    if (voice.short_name == short_name) return voice;
  }
  return std::nullopt;
}

}  // namespace engine
