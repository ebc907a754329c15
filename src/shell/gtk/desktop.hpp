#pragma once
// The desktop program: one GTK window hosting the page in WebKitGTK.
#include <functional>

#include <webkit/webkit.h>

#include "lib.hpp"

namespace narrafon::shell {

// Lets the desktop test program drive the real window once the page has
// loaded; the product passes none.
struct Hooks {
  std::function<void(WebKitWebView*, EventSink&)> page_loaded;
};

// Opens the main window and runs until it closes. Returns the process exit
// status; a window that cannot be created is reported on stderr.
int run(const Hooks* hooks = nullptr);

}  // namespace narrafon::shell
