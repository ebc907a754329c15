// What the machine offers for drawing, read cheaply before GTK starts: a
// few directory entries and one variable, no GL context (creating one to
// ask for its renderer would load Mesa and, on a software renderer, the
// very shader compiler this is meant to keep idle).
#include <cstring>
#include <filesystem>
#include <string_view>

#include "shell/gtk/graphics.hpp"

namespace narrafon::shell {

bool env_flag_on(const char* value) {
  if (!value) return false;
  for (const char* on : {"1", "true", "yes", "y"})
    if (strcasecmp(value, on) == 0) return true;
  return false;
}

namespace {

bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec))
    if (std::string_view(it->path().filename().c_str()).starts_with("renderD")) return true;
  return false;
}

bool nvidia_driver_loaded() {
  std::error_code ec;
  return std::filesystem::exists("/sys/module/nvidia", ec) ||
         std::filesystem::exists("/proc/driver/nvidia/version", ec);
}

}  // namespace

GraphicsFacts read_graphics_facts(const EnvReader& env) {
  GraphicsFacts facts;
  facts.render_node = has_render_node();
  facts.libgl_software = env_flag_on(env("LIBGL_ALWAYS_SOFTWARE"));
  facts.nvidia = nvidia_driver_loaded();
  return facts;
}

}  // namespace narrafon::shell
