// The page is a form-and-list interface whose work is short handlers between
// frames; the heavy work runs in the core. JavaScriptCore's optimising tiers
// pay off only for code that stays hot for long, yet their compiler threads,
// code and profiling data cost the web process about 5 MB from the first
// paint on. With the interpreter and the baseline compiler only, navigating
// the pages and editing a long script measured no slower, so the studio
// starts without them. JSC reads these switches when the web process starts,
// hence before the first web view.
#include "shell/gtk/javascript_tiers.hpp"

namespace narrafon::shell {

std::vector<EnvSetting> javascript_tiers_env(const EnvReader& env) {
  std::vector<EnvSetting> settings;
  for (const char* name : {"JSC_useDFGJIT", "JSC_useFTLJIT"})
    if (!env(name)) settings.push_back({name, "false"});
  return settings;
}

}  // namespace narrafon::shell
