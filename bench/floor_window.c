// floor_window: the least a GTK 4 + WebKitGTK 6 window costs on this
// machine, for the start-up benchmark to compare the product with. One
// 1280x800 window, one web view, one small page served from a custom
// scheme; GTK draws with cairo and without GL, WebKit without hardware
// acceleration (what the product chooses on a machine without a GPU).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Floor</title><style>"
    "body{margin:0;height:100vh;font:16px sans-serif;color:#e5e7ff;"
    "background:linear-gradient(135deg,#0a0a12,#1b1d2a 60%,#4f46e5)}"
    "h1{margin:0;padding:2rem;font-size:2rem;background:linear-gradient(90deg,#6366f1,#c026d3);"
    "-webkit-background-clip:text;color:transparent}p{padding:0 2rem}</style></head><body>"
    "<h1>Floor window</h1><p>A bare GTK window with one web view and a small page.</p>"
    "</body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static void activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Floor window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
  gtk_window_present(GTK_WINDOW(window));
}

int main(void) {
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  g_setenv("GDK_DEBUG", "gl-disable", FALSE);
  GtkApplication* app = gtk_application_new("com.narrafon.floor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 0, NULL);
  g_object_unref(app);
  return status;
}
