// desktop_probe: the real desktop window with a test driver attached. Once
// the page has loaded it runs a script inside the page (so with the page's
// own origin), prints one JSON line with what it saw, and closes the window.
//
//   desktop_probe bridge   chunk_text through the bridge, a task command's
//                          failure, an unknown command, an event emitted
//                          from a worker thread, page basics
//   desktop_probe bench    100 bridge round trips of a trivial command
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "shell/gtk/desktop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();

double ms_since_start() {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Runs inside the page as the body of an async function.
const char* kBridgeScript = R"JS(
const native = window.webkit.messageHandlers.narrafon;
const got = new Promise((resolve) => {
  const previous = window.__narrafonEvent;
  window.__narrafonEvent = (name, payload) => {
    if (name === 'probe-event') resolve({name, payload});
    else if (previous) previous(name, payload);
  };
  setTimeout(() => resolve(null), 10000);
});
const out = {};
out.title = document.title;
out.bodyText = document.body ? document.body.innerText.length : 0;
out.sheets = [...document.styleSheets].map((s) => { try { return s.cssRules.length; } catch (e) { return String(e); } });
out.background = getComputedStyle(document.body).backgroundColor;
out.chunk = await native.postMessage({cmd: 'chunk_text', args: {script: 'One. Two.'}});
out.unknown = await native.postMessage({cmd: 'Chunk_text', args: {}});
out.invalid = await native.postMessage({cmd: 'chunk_text', args: {}});
out.task = await native.postMessage({cmd: 'preview_voice', args: {}});
out.bad = await native.postMessage(42);
out.event = await got;
return JSON.stringify(out);
)JS";

const char* kBenchScript = R"JS(
const native = window.webkit.messageHandlers.narrafon;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const firstFrame = performance.now();
const times = [];
for (let i = 0; i < 110; i++) {
  const t0 = performance.now();
  await native.postMessage({cmd: 'chunk_text', args: {script: 'Hi.'}});
  if (i >= 10) times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
return JSON.stringify({firstFrameMs: firstFrame, median: times[times.length >> 1],
  p90: times[Math.floor(times.length * 0.9)], min: times[0], max: times[times.length - 1]});
)JS";

void finish(GObject* source, GAsyncResult* result, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(source);
  double loaded_ms = *static_cast<double*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    std::printf("{\"loadedMs\":%.1f,\"doneMs\":%.1f,\"result\":%s}\n", loaded_ms, ms_since_start(), text);
    g_free(text);
    g_object_unref(value);
  } else {
    std::printf("{\"error\":\"%s\"}\n", error ? error->message : "no value");
    if (error) g_error_free(error);
  }
  std::fflush(stdout);
  gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "bridge";
  static double loaded_ms = 0;
  narrafon::shell::Hooks hooks;
  hooks.page_loaded = [mode](WebKitWebView* view, narrafon::EventSink& events) {
    loaded_ms = ms_since_start();
    const char* script = mode == "bench" ? kBenchScript : kBridgeScript;
    if (mode != "bench") {
      // Emitted from another thread while the page waits, as a job would.
      std::thread([&events] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        events.emit("probe-event", narrafon::json{{"completed", 1}, {"total", 2}});
      }).detach();
    }
    webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr,
                                                   nullptr, finish, &loaded_ms);
  };
  return narrafon::shell::run(&hooks);
}
