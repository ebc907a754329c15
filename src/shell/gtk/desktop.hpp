#pragma once
// The desktop program: one GTK window hosting the page in WebKitGTK.
#include <functional>
#include <optional>

#include <webkit/webkit.h>

#include "lib.hpp"
#include "shell/gtk/graphics.hpp"

namespace narrafon::shell {

// Lets the desktop test program drive the real window once the page has
// loaded; the product passes none.
struct Hooks {
  std::function<void(WebKitWebView*, EventSink&)> page_loaded;
  // Graphics facts to use instead of the machine's, so one machine can
  // try every drawing branch.
  std::optional<GraphicsFacts> graphics;
  // The window's first size instead of 1280x800 (the layout check tries
  // the smaller sizes a user may have).
  int width = 0, height = 0;
};

// Opens the main window and runs until it closes. Returns the process exit
// status; a window that cannot be created is reported on stderr.
int run(const Hooks* hooks = nullptr);

}  // namespace narrafon::shell
