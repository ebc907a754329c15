// Which drawing workarounds and JavaScript compiler switches start-up
// applies, from the machine's graphics facts and the environment the user
// started the program with.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/gtk/graphics.hpp"
#include "shell/gtk/javascript_tiers.hpp"

namespace narrafon::shell {
namespace {

// The lambda holds its own copy of the map, so a caller may pass a temporary. The pointers it
// hands out point into that copy and must not outlive the reader.
EnvReader env_of(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    // A missing name gives null, while a name set to nothing gives an empty string. The cases
    // below rely on the two being told apart.
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

using Env = std::map<std::string, std::string>;
using Settings = std::vector<EnvSetting>;

constexpr GraphicsFacts kGpu{.render_node = true};
constexpr GraphicsFacts kNoGpu{};
// The render node is present here, so only the libgl_software fact can lead to software rendering.
constexpr GraphicsFacts kForcedSoftware{.render_node = true, .libgl_software = true};

TEST(GraphicsWorkarounds, SoftwareRenderingKeepsGtkAndWebKitAwayFromGl) {
  struct Case {
    const char* what;
    GraphicsFacts facts;
    Env env;
    unsigned gtk_minor;
    Settings expected;
  };
  // Expected settings hold only what start-up has to add or change. With GDK_DEBUG at
  // "events:gl-disable" the flag is already there, so just GSK_RENDERER is expected;
  // "gl-disable-x" does not match as a whole flag, so ",gl-disable" is appended. A non-empty
  // GSK_RENDERER from the user suppresses the GL switch as well. Minor version 8 expects
  // GDK_DEBUG, 16 and 18 expect GDK_DISABLE.
  const Case cases[] = {
      {"a GPU keeps the defaults", kGpu, {}, 8, {}},
      {"no render node", kNoGpu, {}, 8, {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}}},
      {"software GL asked for", kForcedSoftware, {}, 8,
       {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}}},
      {"the user's renderer wins", kNoGpu, {{"GSK_RENDERER", "ngl"}}, 8, {}},
      {"an empty renderer is no choice", kNoGpu, {{"GSK_RENDERER", ""}}, 8,
       {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}}},
      {"the user's debug flags are kept", kNoGpu, {{"GDK_DEBUG", "events"}}, 8,
       {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "events,gl-disable"}}},
      {"a flag already there is not repeated", kNoGpu, {{"GDK_DEBUG", "events:gl-disable"}}, 8,
       {{"GSK_RENDERER", "cairo"}}},
      {"a longer flag is another flag", kNoGpu, {{"GDK_DEBUG", "gl-disable-x"}}, 8,
       {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable-x,gl-disable"}}},
      {"newer GTK has its own switch", kNoGpu, {{"GDK_DEBUG", "events"}}, 16,
       {{"GSK_RENDERER", "cairo"}, {"GDK_DISABLE", "gl"}}},
      {"newer GTK keeps the user's switches", kNoGpu, {{"GDK_DISABLE", "vulkan"}}, 18,
       {{"GSK_RENDERER", "cairo"}, {"GDK_DISABLE", "vulkan,gl"}}},
  };
  for (const auto& c : cases) {
    // The lists are compared as vectors, so order counts too: GSK_RENDERER comes before the GDK
    // variable.
    EXPECT_EQ(software_rendering_env(c.facts, env_of(c.env), c.gtk_minor), c.expected) << c.what;
    EXPECT_EQ(software_rendering(c.facts), !c.facts.render_node || c.facts.libgl_software) << c.what;
  }
}

TEST(GraphicsWorkarounds, NvidiaOnX11TurnsOffWebKitsDmabufRenderer) {
  struct Case {
    const char* what;
    GraphicsFacts facts;
    Env env;
    Settings expected;
  };
  const Settings off = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  // Both facts are needed: dropping either nvidia or x11 gives an empty list. A user value of "0"
  // also leaves the variable alone.
  const Case cases[] = {
      {"NVIDIA on X11", {.render_node = true, .nvidia = true, .x11 = true}, {}, off},
      {"NVIDIA on Wayland", {.render_node = true, .nvidia = true}, {}, {}},
      {"another GPU on X11", {.render_node = true, .x11 = true}, {}, {}},
      {"the user's own value wins",
       {.render_node = true, .nvidia = true, .x11 = true},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nvidia_dmabuf_env(c.facts, env_of(c.env)), c.expected) << c.what;
}

TEST(GraphicsWorkarounds, SoftwareGlVariableReadsLikeMesa) {
  for (const char* on : {"1", "true", "TRUE", "yes", "y"}) EXPECT_TRUE(env_flag_on(on)) << on;
  // "2" is off, so this is a list of accepted words and not a test for a non-zero number.
  for (const char* off : {"0", "false", "no", "n", "", "2"}) EXPECT_FALSE(env_flag_on(off)) << off;
  EXPECT_FALSE(env_flag_on(nullptr));
  EXPECT_TRUE(read_graphics_facts(env_of({{"LIBGL_ALWAYS_SOFTWARE", "1"}})).libgl_software);
  EXPECT_FALSE(read_graphics_facts(env_of({})).libgl_software);
}

TEST(JavascriptTiers, OptimisingTiersOffUnlessTheUserChose) {
  struct Case {
    const char* what;
    Env env;
    Settings expected;
  };
  // Each tier is decided on its own, so choosing one still leaves the other switched off. Unlike
  // GSK_RENDERER above, an empty value counts as the user's choice here.
  const Case cases[] = {
      {"nothing set", {}, {{"JSC_useDFGJIT", "false"}, {"JSC_useFTLJIT", "false"}}},
      {"the user wants DFG", {{"JSC_useDFGJIT", "true"}}, {{"JSC_useFTLJIT", "false"}}},
      {"set but empty counts as set", {{"JSC_useFTLJIT", ""}}, {{"JSC_useDFGJIT", "false"}}},
      {"both chosen", {{"JSC_useDFGJIT", "1"}, {"JSC_useFTLJIT", "1"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(javascript_tiers_env(env_of(c.env)), c.expected) << c.what;
}

}  // namespace
}  // namespace narrafon::shell
