#pragma once
// How the window draws on this machine: the facts start-up reads about the
// graphics stack, and the workarounds that follow from them. Each workaround
// lives in its own file (workaround_*.cpp) with the facts that gate it, why
// it exists and when it can go. No GTK here: the decisions are plain
// functions of the facts and the environment the user started us with.
#include <functional>
#include <string>
#include <vector>

namespace narrafon::shell {

struct GraphicsFacts {
  bool render_node = false;     // a GPU render node /dev/dri/renderD* exists
  bool libgl_software = false;  // LIBGL_ALWAYS_SOFTWARE asks Mesa for software GL
  bool nvidia = false;          // NVIDIA's proprietary kernel driver is loaded
  bool x11 = false;             // GTK drew its display on X11 (known after GTK starts)
};

// Reads an environment variable; null when unset.
using EnvReader = std::function<const char*(const char*)>;

struct EnvSetting {
  std::string name, value;
  bool operator==(const EnvSetting&) const = default;
};

// graphics_facts.cpp: everything but `x11`, which GTK tells once it runs.
GraphicsFacts read_graphics_facts(const EnvReader& env);
// Mesa's reading of a boolean variable: 1/true/yes/y on, anything else off.
bool env_flag_on(const char* value);

// workaround_software_gl.cpp
bool software_rendering(const GraphicsFacts& facts);
std::vector<EnvSetting> software_rendering_env(const GraphicsFacts& facts, const EnvReader& env,
                                               unsigned gtk_minor_version);

// workaround_nvidia_dmabuf.cpp
std::vector<EnvSetting> nvidia_dmabuf_env(const GraphicsFacts& facts, const EnvReader& env);

}  // namespace narrafon::shell
