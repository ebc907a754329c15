#pragma once
// The pieces of the desktop window, each in its own file.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "lib.hpp"
#include "shell/gtk/bridge_protocol.hpp"

namespace narrafon::shell {

// schemes.cpp: serves the page files ("narrafon") and the working folders'
// files ("narrafon-file") to the web view.
void register_schemes(WebKitWebContext* context);

// bridge.cpp: the "narrafon" script message handler of the page.
void install_bridge(WebKitWebView* view, App& app);

// dialogs.cpp: native file dialogs; `done` gets the chosen path or nullopt.
using PathCallback = std::function<void(std::optional<std::string>)>;
void pick_folder(GtkWindow* parent, PathCallback done);
void save_dialog(GtkWindow* parent, const SaveDialog& request, PathCallback done);
void open_file_dialog(GtkWindow* parent, const OpenDialog& request, PathCallback done);
// Opens the folder that holds `path` in the system's file manager.
void reveal_in_folder(GtkWindow* parent, const std::string& path);

// opener.cpp: keeps the web view on the page and hands links to the system.
void install_opener(WebKitWebView* view);

// events.cpp: delivers events to the page on the GTK main thread. emit may
// be called from any thread and never waits for the page.
class PageEvents final : public EventSink {
 public:
  PageEvents();
  ~PageEvents() override;
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // Main thread only. Events emitted while no view is attached are dropped.
  void attach(WebKitWebView* view);
  void detach();
  void emit(const std::string& name, const json& payload) override;

 private:
  static gboolean deliver(gpointer self);
  std::mutex mutex_;
  std::deque<std::pair<std::string, json>> queue_;
  bool scheduled_ = false;
  guint source_ = 0;
  WebKitWebView* view_ = nullptr;  // main thread only
};

}  // namespace narrafon::shell
