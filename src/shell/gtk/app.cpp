#include <cstdlib>
#include <iostream>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <boost/asio/thread_pool.hpp>

#include "platform/paths.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/graphics.hpp"
#include "shell/gtk/gtk_parts.hpp"
#include "shell/gtk/javascript_tiers.hpp"

namespace narrafon::shell {
namespace {

std::filesystem::path engine_location() {
  try {
    return locate_engine();
  } catch (const std::exception&) {
    return {};  // run_engine reports the missing engine when a command needs it
  }
}

struct Desktop {
  const Hooks* hooks = nullptr;
  PageEvents events;
  GenerationState generation;
  boost::asio::thread_pool pool{2};
  App app{events, generation, pool.get_executor(), engine_location()};
  GraphicsFacts graphics;
  bool loaded = false;
  int failure = 0;
  GtkApplication* gtk_app = nullptr;
};

void fail_start(Desktop* d, const std::string& why) {
  if (d->failure) return;
  std::cerr << "narrafon: cannot start: " << why << std::endl;
  d->failure = 1;
  g_application_quit(G_APPLICATION(d->gtk_app));
}

// The web view keeps its storage (the page's persisted settings) beside the
// working folders, under the application's own identifier.
WebKitNetworkSession* network_session() {
  Root data = data_root(), cache = cache_root();
  if (data.path && cache.path)
    return webkit_network_session_new((*data.path / "webview").c_str(),
                                      (*cache.path / "webview").c_str());
  return static_cast<WebKitNetworkSession*>(g_object_ref(webkit_network_session_get_default()));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  if (event != WEBKIT_LOAD_FINISHED || d->loaded) return;
  d->loaded = true;
  if (d->hooks && d->hooks->page_loaded) d->hooks->page_loaded(view, d->events);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                        gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                   g_error_matches(error, WEBKIT_POLICY_ERROR,
                                   WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (!d->loaded && !cancelled)
    fail_start(d, std::string("the page did not load (") + uri + "): " + error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!d->loaded) {
    fail_start(d, "the web view's process ended during start-up");
    return;
  }
  // The page's stores are on disk; a fresh page picks up where it was.
  webkit_web_view_reload(view);
}

void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  GtkWidget* window = gtk_application_window_new(gtk_app);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  // The icon the desktop entry names, found in the installed icon theme.
  gtk_window_set_icon_name(GTK_WINDOW(window), kIdentifier);
  const bool sized = d->hooks && d->hooks->width > 0 && d->hooks->height > 0;
  gtk_window_set_default_size(GTK_WINDOW(window), sized ? d->hooks->width : 1280,
                              sized ? d->hooks->height : 800);

  WebKitWebContext* context = webkit_web_context_get_default();
  // One local page and nothing to browse: no back-forward page cache and
  // small memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(context);
  WebKitNetworkSession* session = network_session();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "network-session", session, nullptr));
  g_object_unref(session);
  if (software_rendering(d->graphics))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The window's minimum inner size is the page's minimum.
  gtk_widget_set_size_request(GTK_WIDGET(view), 960, 640);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));

  install_opener(view);
  install_bridge(view, d->app);
  d->events.attach(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), d);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), d);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), d);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](PageEvents* events) {
                             events->detach();
                           }),
                           &d->events);

  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/").c_str());
  gtk_window_present(GTK_WINDOW(window));
}

const char* read_env(const char* name) { return std::getenv(name); }

void apply(const std::vector<EnvSetting>& settings) {
  for (const auto& s : settings) setenv(s.name.c_str(), s.value.c_str(), 1);
}

// A display that is named is asked again a few times before giving up: on
// a loaded machine the first open of a display that answers a moment later
// was seen to fail (about one start in twenty under a virtual X server with
// both cores busy). With no display named at all it fails at once.
bool open_display() {
  const bool named = (read_env("DISPLAY") && *read_env("DISPLAY")) ||
                     (read_env("WAYLAND_DISPLAY") && *read_env("WAYLAND_DISPLAY"));
  for (int attempt = 0;; ++attempt) {
    if (gtk_init_check()) return true;
    if (!named || attempt == 3) return false;
    g_usleep(300 * 1000);
  }
}

}  // namespace

int run(const Hooks* hooks) {
  // On X11 the program name becomes the window's class, which the desktop
  // entry's StartupWMClass names, so the window is matched to its entry
  // (on Wayland the application id below does the same).
  g_set_prgname(kIdentifier);
  // GTK reads its renderer and GL switches when it starts, WebKit its own
  // when the first web view is made: both are settled before then.
  bool forced = hooks && hooks->graphics;
  GraphicsFacts graphics = forced ? *hooks->graphics : read_graphics_facts(read_env);
  apply(software_rendering_env(graphics, read_env, gtk_get_minor_version()));
  if (!open_display()) {
    std::cerr << "narrafon: cannot start: no display to open the window on" << std::endl;
    return 1;
  }
#ifdef GDK_WINDOWING_X11
  if (!forced) graphics.x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#endif
  apply(nvidia_dmabuf_env(graphics, read_env));
  apply(javascript_tiers_env(read_env));
  Desktop d;
  d.hooks = hooks;
  d.graphics = graphics;
  // Every start is its own process with its own window.
  d.gtk_app = gtk_application_new(kIdentifier,
                                  GApplicationFlags(G_APPLICATION_DEFAULT_FLAGS |
                                                    G_APPLICATION_NON_UNIQUE));
  g_signal_connect(d.gtk_app, "activate", G_CALLBACK(on_activate), &d);
  // The program takes no options: GApplication never sees the command line.
  int status = g_application_run(G_APPLICATION(d.gtk_app), 0, nullptr);
  g_object_unref(d.gtk_app);
  // Nothing runs after the window closes: a running job is asked to stop
  // and the task runtime is shut down.
  d.generation.close();
  d.pool.stop();
  d.pool.join();
  return status != 0 ? status : d.failure;
}

}  // namespace narrafon::shell
