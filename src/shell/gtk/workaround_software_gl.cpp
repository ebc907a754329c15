// Workaround: no GPU, so no OpenGL for drawing the window.
//
// Gate: no GPU render node (/dev/dri/renderD*), or LIBGL_ALWAYS_SOFTWARE on.
//
// Why: without a GPU, Mesa runs OpenGL on the processor (llvmpipe). GTK's GL
// renderer and WebKit's accelerated compositing then spend most of start-up
// compiling shaders with LLVM and rasterising them: measured under Xvfb on a
// two-core machine, the page painted after 6.4 s instead of 1.4 s and the
// processes held 2.6 times the memory. Drawing with cairo (GTK) and WebKit's
// own non-accelerated path gives the same pixels (anti-aliased rounded
// corners aside). GTK 4.8 still sets up EGL/GLX for a renderer it does not
// use unless GL is disabled outright.
//
// The user's own choice wins: with GSK_RENDERER set we change nothing of
// GTK's; GDK_DEBUG keeps the user's flags and gains one.
//
// Remove when: GTK and WebKit pick non-GL drawing on software GL
// themselves (neither does as of GTK 4.8 and WebKitGTK 2.50).
#include <sstream>
#include <string_view>

#include "shell/gtk/graphics.hpp"

namespace narrafon::shell {

bool software_rendering(const GraphicsFacts& facts) {
  return !facts.render_node || facts.libgl_software;
}

namespace {

bool has_flag(std::string_view list, std::string_view flag) {
  // GDK reads flags separated by commas, colons, semicolons or spaces.
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(",:; ", start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == flag) return true;
    start = end + 1;
  }
  return false;
}

// Adds a flag to a GDK flag variable, keeping what the user put there.
void add_flag(std::vector<EnvSetting>& out, const EnvReader& env, const char* name,
              const char* flag) {
  const char* current = env(name);
  if (!current || !*current) {
    out.push_back({name, flag});
  } else if (!has_flag(current, flag)) {
    out.push_back({name, std::string(current) + "," + flag});
  }
}

}  // namespace

std::vector<EnvSetting> software_rendering_env(const GraphicsFacts& facts, const EnvReader& env,
                                               unsigned gtk_minor_version) {
  std::vector<EnvSetting> out;
  if (!software_rendering(facts)) return out;
  const char* renderer = env("GSK_RENDERER");
  if (renderer && *renderer) return out;  // the user chose how GTK draws
  out.push_back({"GSK_RENDERER", "cairo"});
  // GTK 4.16 moved the switch from a debug flag to its own variable.
  if (gtk_minor_version >= 16)
    add_flag(out, env, "GDK_DISABLE", "gl");
  else
    add_flag(out, env, "GDK_DEBUG", "gl-disable");
  return out;
}

}  // namespace narrafon::shell
