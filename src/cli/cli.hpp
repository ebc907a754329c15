#pragma once
#include <string>
#include <vector>

namespace narrafon {
// args[0] is the sub-command's own name.
int cli_call(const std::vector<std::string>& args);
int cli_serve(const std::vector<std::string>& args);
}  // namespace narrafon
