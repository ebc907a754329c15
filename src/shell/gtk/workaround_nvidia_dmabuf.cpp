// Workaround: WebKit's DMA-BUF renderer with NVIDIA's driver on X11.
//
// Gate: NVIDIA's proprietary driver loaded, GTK on an X11 display, and the
// user has not set WEBKIT_DISABLE_DMABUF_RENDERER themselves.
//
// Why: from WebKitGTK 2.42 on, the web view hands its frames to GTK as
// DMA-BUF buffers; with the NVIDIA driver on X11 that path can leave the
// window blank (WebKit bug 261874). WEBKIT_DISABLE_DMABUF_RENDERER=1 makes
// WebKit share frames the older way, which draws correctly there.
//
// Remove when: WebKit bug 261874 is fixed in the WebKitGTK the supported
// distributions ship.
#include "shell/gtk/graphics.hpp"

namespace narrafon::shell {

std::vector<EnvSetting> nvidia_dmabuf_env(const GraphicsFacts& facts, const EnvReader& env) {
  if (!facts.nvidia || !facts.x11 || env("WEBKIT_DISABLE_DMABUF_RENDERER")) return {};
  return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

}  // namespace narrafon::shell
