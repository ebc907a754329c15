// The data root's settings files as the core reads them: recent.json's
// entries and engine.json's object, then used as the commands use them
// (members looked up, the whole written back). Any text is either read or
// refused; nothing read may crash or fail to be written back.
#include <cstdint>
#include <string_view>

#include "base/settings_file.hpp"

using narrafon::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json list = narrafon::recent_entries(text);
  if (!list.is_array()) __builtin_trap();
  for (const json& entry : list) {
    (void)entry["outputPath"].get<std::string>();
    (void)(entry["id"] == "x");
  }
  (void)list.dump(2);  // written back as is by the next addition

  if (auto settings = narrafon::settings_object(text)) {
    auto it = settings->find("voiceSource");
    if (it != settings->end() && it->is_string()) (void)it->get<std::string>();
    (*settings)["voiceSource"] = "offline";
    (void)settings->dump(2);  // the other members are kept as they came
  }
  return 0;
}
