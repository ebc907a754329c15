// chunk_text: a script to the pieces the engine speaks one at a time.
#include "commands/commands.hpp"
#include "script/chunking.hpp"

namespace narrafon {

json chunk_text(App&, const json& args) {
  const std::string& script = arg_string(args, "chunk_text", "script");
  json chunks = json::array();
  for (auto& chunk : chunk_script(script)) chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace narrafon
