// desktop_probe: the real desktop window with a test driver attached. Once
// the page has loaded it runs a script inside the page (so with the page's
// own origin), prints one JSON line with what it saw, and closes the window.
//
//   desktop_probe bridge [FILE [SAVE_PATH]]
//                          chunk_text through the bridge, a task command's
//                          failure, an unknown command, an event emitted
//                          from a worker thread, page basics; with FILE (an
//                          MP3 below the cache root) also the local-file
//                          scheme: the media element, fetch() whole and by
//                          range, a Blob URL, files outside the roots; with
//                          SAVE_PATH the save dialog and the folder picker,
//                          which the caller answers from outside (xdotool)
//   desktop_probe bench    100 bridge round trips of a trivial command
//   desktop_probe player FILE
//                          the Studio's own player on FILE (an MP3 below
//                          the cache root, listed as a recent voice-over):
//                          the duration it shows, a seek to 40:00 and the
//                          position while it plays
//   desktop_probe layout WxH SCRIPT FOLDER
//                          the window at that size runs SCRIPT (from
//                          tests/desktop/layout_script.mjs) step by step,
//                          saving a screenshot of the page after each step
//                          in FOLDER; prints one JSON line with every
//                          problem found
//   desktop_probe render BRANCH
//                          the window as it draws on a machine with a GPU
//                          ("gpu"), without one ("software") or with
//                          NVIDIA's driver on X11 ("nvidia-x11"), whatever
//                          this machine has: once the page has drawn, one
//                          JSON line with GTK's renderer, WebKit's
//                          acceleration policy and the drawing variables;
//                          the window then stays open for a screenshot
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
  // The page's own script may install its event hook after this one (it
  // starts late on a busy machine): ours wraps whatever hook is current.
  let previous = null;
  const ours = (name, payload) => {
    if (name === 'probe-event') resolve({name, payload});
    else if (previous) previous(name, payload);
  };
  const install = () => {
    if (window.__narrafonEvent === ours) return;
    previous = window.__narrafonEvent;
    window.__narrafonEvent = ours;
  };
  install();
  const watch = setInterval(install, 50);
  setTimeout(() => { clearInterval(watch); resolve(null); }, 15000);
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
)JS";

const char* kMediaScript = R"JS(
out.media = await (async () => {
const url = (p) => 'narrafon-file://local' + p.split('/').map(encodeURIComponent).join('/');
const src = url(path) + '?t=' + Date.now();
const out = {};
// WebKitGTK's media backend takes only blob:, data:, file: and http(s):
// URLs; this records what the element does with the scheme's URL directly.
const audio = new Audio();
audio.preload = 'metadata';
out.direct = await new Promise((resolve) => {
  audio.onloadedmetadata = () => resolve({duration: audio.duration});
  audio.onerror = () => resolve({error: audio.error && audio.error.code});
  setTimeout(() => resolve({timeout: true}), 5000);
  audio.src = src;
});
// The page's way: fetch() the file from the scheme and play a Blob URL.
const blob = await (await fetch(src)).blob();
const player = new Audio();
player.preload = 'metadata';
out.blob = await new Promise((resolve) => {
  player.onloadedmetadata = () => resolve({duration: player.duration});
  player.onerror = () => resolve({error: player.error && player.error.code});
  setTimeout(() => resolve({timeout: true}), 15000);
  player.src = URL.createObjectURL(blob);
});
out.seek = await new Promise((resolve) => {
  player.onseeked = () => resolve({currentTime: player.currentTime});
  setTimeout(() => resolve({timeout: true}), 15000);
  player.currentTime = 1.5;
});
const whole = await fetch(src);
out.whole = {status: whole.status, type: whole.headers.get('content-type'),
             length: (await whole.arrayBuffer()).byteLength};
const part = await fetch(src, {headers: {Range: 'bytes=10-109'}});
out.part = {status: part.status, range: part.headers.get('content-range'),
            length: (await part.arrayBuffer()).byteLength};
const tail = await fetch(src, {headers: {Range: 'bytes=-100'}});
out.tail = {status: tail.status, length: (await tail.arrayBuffer()).byteLength};
const past = await fetch(src, {headers: {Range: 'bytes=999999999-'}});
out.past = {status: past.status, range: past.headers.get('content-range')};
for (const [key, p] of [['outside', '/etc/hostname'], ['missing', path + '.nothing']]) {
  try {
    const r = await fetch(url(p));
    out[key] = {status: r.status};
  } catch (e) {
    out[key] = {error: String(e)};
  }
}
return out;
})();
)JS";

// The page's player, as a user drives it: Play on the recent entry, then
// the seek bar moved to 40:00.
const char* kPlayerScript = R"JS(
const native = window.webkit.messageHandlers.narrafon;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, tenths) => {
  for (let i = 0; i < tenths && !test(); i++) await pause(100);
  return test();
};
const out = {};
// The window shows the prerendered Studio before the page's script runs;
// the sidebar's links are the page's own only once it has taken over.
if (!(await until(() => performance.getEntriesByName('narrafon-mounted').length > 0, 300)))
  return JSON.stringify({error: 'the page never started'});
out.added = await native.postMessage({cmd: 'add_recent', args: {kind: 'voiceover', name: 'Long', voices: ['en-US-AriaNeural'], outputPath: path, savedPath: null}});
// The Studio lists its recent entries when it opens.
document.querySelector('nav a[href="/library"]').click();
await pause(300);
document.querySelector('nav a[href="/studio"]').click();
const play = () => document.querySelector('button[aria-label^="Play "]');
if (!(await until(play, 300))) return JSON.stringify({...out, error: 'no Play button in Recent'});
play().click();
const text = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? '';
await until(() => text('player-duration') !== '' && text('player-duration') !== '0:00', 600);
out.duration = text('player-duration');
const range = document.querySelector('.player input[type="range"]');
out.max = range ? Number(range.max) : null;
range.value = '2400';
range.dispatchEvent(new Event('input', {bubbles: true}));
const audio = document.querySelector('.player audio');
await until(() => !audio.seeking && audio.currentTime >= 2399, 300);
out.afterSeek = audio.currentTime;
window.__probe = out;
// What the page itself complains of.
out.errors = [];
const logError = console.error;
console.error = (...parts) => {
  out.errors.push(parts.map(String).join(' '));
  logError(...parts);
};
return 'ready';
)JS";

// Play must count as a user's click: WebKit takes a script the embedder
// runs as one, but only while it runs, not after the set-up's long waits.
const char* kPlayerWatch = R"JS(
const out = window.__probe;
document.querySelector('.player button.play').click();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const audio = document.querySelector('.player audio');
for (let i = 0; i < 600 && audio.currentTime < 2401.5; i++) await pause(100);
out.playing = {currentTime: audio.currentTime, paused: audio.paused,
               shown: document.querySelector('[data-testid="player-position"]').textContent,
               error: audio.error && audio.error.code};
return JSON.stringify(out);
)JS";

// Opens the save dialog, the folder picker and the open dialog; whoever
// runs the probe answers them from outside (Return in the first, Escape in
// the others).
const char* kDialogScript = R"JS(
out.saved = await native.postMessage({dialog: 'save', defaultPath: savePath,
  filters: [{name: 'MP3 audio', extensions: ['mp3']}, {name: 'SubRip subtitles', extensions: ['srt']}]});
out.folder = await native.postMessage({dialog: 'pickFolder'});
out.opened = await native.postMessage({dialog: 'open', title: 'Open a file',
  defaultPath: savePath.slice(0, savePath.lastIndexOf('/') + 1), filters: [{name: 'MP3 audio', extensions: ['mp3']}]});
)JS";

// The page has produced a frame once the second animation frame starts.
const char* kFrameScript = R"JS(
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return 'drawn';
)JS";

const char* kBenchScript = R"JS(
const native = window.webkit.messageHandlers.narrafon;
const times = [];
let start = 0;
for (let i = 0; i < 110; i++) {
  if (i === 10) start = performance.now();
  const t0 = performance.now();
  await native.postMessage({cmd: 'chunk_text', args: {script: 'Hi.'}});
  if (i >= 10) times.push(performance.now() - t0);
}
// The page's clock is coarse (whole milliseconds), so the mean of the
// hundred calls is the finer figure.
const mean = (performance.now() - start) / times.length;
times.sort((a, b) => a - b);
return JSON.stringify({mean, median: times[times.length >> 1],
  p90: times[Math.floor(times.length * 0.9)], min: times[0], max: times[times.length - 1]});
)JS";

double loaded_ms = 0;
double frame_ms = 0;
double frame_cpu_ms = 0;

// CPU time (user + system) used so far by this process and every process it
// started (WebKit's web and network processes), in milliseconds. Unlike the
// wall clock it hardly depends on how busy the machine is.
double cpu_ms_of_tree() {
  std::map<int, int> parent;
  std::map<int, double> ticks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    char state;
    int ppid;
    double utime, stime;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    fields >> utime >> stime;
    int pid = std::stoi(name);
    parent[pid] = ppid;
    ticks[pid] = utime + stime;
  }
  const int self = getpid();
  double total = 0;
  for (const auto& [pid, t] : ticks) {
    for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == self) {
        total += t;
        break;
      }
  }
  return total * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Set once the page's script has answered; the worker's event stops then.
std::atomic<bool> script_done{false};

void finish(GObject* source, GAsyncResult* result, gpointer) {
  script_done = true;
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    std::printf(
        "{\"loadedMs\":%.1f,\"frameMs\":%.1f,\"frameCpuMs\":%.1f,\"doneMs\":%.1f,\"result\":%s}\n",
        loaded_ms, frame_ms, frame_cpu_ms, ms_since_start(), text);
    g_free(text);
    g_object_unref(value);
  } else {
    std::printf("{\"error\":\"%s\"}\n", error ? error->message : "no value");
    if (error) g_error_free(error);
  }
  std::fflush(stdout);
  gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))));
}

void run_bench(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  frame_ms = ms_since_start();
  frame_cpu_ms = cpu_ms_of_tree();
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, nullptr))
    g_object_unref(value);
  webkit_web_view_call_async_javascript_function(view, kBenchScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, finish, nullptr);
}

std::string json_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? narrafon::json(v).dump() : "null";
}

void report_rendering(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, nullptr))
    g_object_unref(value);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(gtk_widget_get_root(GTK_WIDGET(view))));
  auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
  std::printf("{\"renderer\":\"%s\",\"acceleration\":\"%s\",\"GSK_RENDERER\":%s,"
              "\"GDK_DEBUG\":%s,\"WEBKIT_DISABLE_DMABUF_RENDERER\":%s}\n",
              renderer ? G_OBJECT_TYPE_NAME(renderer) : "none",
              policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "never" : "always",
              json_env("GSK_RENDERER").c_str(), json_env("GDK_DEBUG").c_str(),
              json_env("WEBKIT_DISABLE_DMABUF_RENDERER").c_str());
  std::fflush(stdout);
}

// After the player's set-up, Play and the watch for the position moving.
void player_play(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  char* text = value ? jsc_value_to_string(value) : nullptr;
  const bool ready = text && std::string(text) == "ready";
  if (!ready) {
    std::printf("{\"result\":%s}\n", text ? text : "{\"error\":\"the set-up failed\"}");
    std::fflush(stdout);
  }
  g_free(text);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (!ready) return gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))));
  webkit_web_view_call_async_javascript_function(view, kPlayerWatch, -1, nullptr, nullptr, nullptr,
                                                 nullptr, finish, nullptr);
}

// The layout check: one step of the script, a screenshot, the next step.
struct Layout {
  WebKitWebView* view = nullptr;
  std::string script, size, folder;
  int step = 0;
  narrafon::json problems = narrafon::json::array();
};
Layout layout;

void layout_step();

void layout_done(const std::string& error) {
  narrafon::json line = {{"problems", layout.problems}, {"steps", layout.step}};
  if (!error.empty()) line["error"] = error;
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(layout.view))));
}

void layout_shot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* name = static_cast<std::string*>(data);
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (texture) {
    gdk_texture_save_to_png(texture, (layout.folder + "/" + *name + ".png").c_str());
    g_object_unref(texture);
  } else {
    layout.problems.push_back("no screenshot of " + *name + ": " + (error ? error->message : "?"));
    if (error) g_error_free(error);
  }
  delete name;
  ++layout.step;
  layout_step();
}

void layout_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string why = error ? error->message : "no value";
    if (error) g_error_free(error);
    return layout_done(why);
  }
  char* text = jsc_value_to_string(value);
  narrafon::json answer = narrafon::json::parse(text, nullptr, false);
  g_free(text);
  g_object_unref(value);
  if (!answer.is_object()) return layout_done("the script answered no object");
  if (answer.value("done", false)) return layout_done("");
  for (const auto& p : answer["problems"]) layout.problems.push_back(p);
  webkit_web_view_get_snapshot(layout.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, layout_shot,
                               new std::string(answer.value("shot", "step")));
}

void layout_step() {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "step", "i", layout.step);
  g_variant_dict_insert(&arguments, "size", "s", layout.size.c_str());
  webkit_web_view_call_async_javascript_function(layout.view, layout.script.c_str(), -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, layout_answer, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "bridge";
  std::string file = argc > 2 ? argv[2] : "";
  std::string save_path = argc > 3 ? argv[3] : "";
  narrafon::shell::Hooks hooks;
  if (mode == "layout") {
    layout.size = file;
    std::sscanf(file.c_str(), "%dx%d", &hooks.width, &hooks.height);
    std::ifstream in(save_path);
    layout.script.assign(std::istreambuf_iterator<char>(in), {});
    layout.folder = argc > 4 ? argv[4] : ".";
  }
  if (mode == "render") {
    narrafon::shell::GraphicsFacts facts;
    facts.render_node = file != "software";
    facts.nvidia = facts.x11 = file == "nvidia-x11";
    hooks.graphics = facts;
  }
  hooks.page_loaded = [mode, file, save_path](WebKitWebView* view, narrafon::EventSink& events) {
    loaded_ms = ms_since_start();
    if (mode == "render") {
      webkit_web_view_call_async_javascript_function(view, kFrameScript, -1, nullptr, nullptr,
                                                     nullptr, nullptr, report_rendering, nullptr);
      return;
    }
    if (mode == "layout") {
      layout.view = view;
      layout_step();
      return;
    }
    if (mode == "bench") {
      webkit_web_view_call_async_javascript_function(view, kFrameScript, -1, nullptr, nullptr,
                                                     nullptr, nullptr, run_bench, nullptr);
      return;
    }
    static std::string script;
    if (mode == "player" || mode == "script") {
      // "script JSFILE FILE": any function body, for looking into a fault.
      if (mode == "script") {
        std::ifstream in(file);
        script.assign(std::istreambuf_iterator<char>(in), {});
      }
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      g_variant_dict_insert(&arguments, "path", "s", mode == "script" ? save_path.c_str() : file.c_str());
      webkit_web_view_call_async_javascript_function(view, mode == "script" ? script.c_str() : kPlayerScript, -1,
                                                     g_variant_dict_end(&arguments), nullptr,
                                                     nullptr, nullptr,
                                                     mode == "script" ? finish : player_play, nullptr);
      return;
    }
    script = std::string(kBridgeScript) + (file.empty() ? "" : kMediaScript) +
             (save_path.empty() ? "" : kDialogScript) + "return JSON.stringify(out);";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "path", "s", file.c_str());
    g_variant_dict_insert(&arguments, "savePath", "s", save_path.c_str());
    // Emitted from another thread while the page waits, as a job would. An
    // event that arrives before the page's script has installed its
    // listener is lost (as a job's would be), and on a busy machine the
    // script can start seconds late: the worker says it again every half
    // second until the script has answered.
    std::thread([&events] {
      for (int i = 0; i < 40 && !script_done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!script_done) events.emit("probe-event", narrafon::json{{"completed", 1}, {"total", 2}});
      }
    }).detach();
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1,
                                                   g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, finish, nullptr);
  };
  return narrafon::shell::run(&hooks);
}
