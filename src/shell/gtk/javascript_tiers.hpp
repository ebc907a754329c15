#pragma once
// Which of JavaScriptCore's compilers the page's web process runs.
#include <vector>

#include "shell/gtk/graphics.hpp"

namespace narrafon::shell {

// The environment that turns off the optimising tiers (DFG and FTL) for the
// web processes started after it is applied; a variable the user set stays
// as they set it.
std::vector<EnvSetting> javascript_tiers_env(const EnvReader& env);

}  // namespace narrafon::shell
