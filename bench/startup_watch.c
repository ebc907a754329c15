// startup_watch: starts a desktop program on the current X display and
// watches it from outside, the way a user sees it start.
//
//   startup_watch [--quiet-ms N] [--min-colours N] [--idle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]
//
// It follows X damage on the program's first top-level window and keeps a
// colour count of the window's contents after each burst of drawing. The
// frame has settled when nothing was drawn for --quiet-ms (default 5000)
// and it shows at least --min-colours colours (default 16: a drawn page).
// Printed as one JSON line:
//   mapMs         launch to the window being mapped
//   paintMs       launch to the first frame showing at least half as many
//                 colours as the settled frame (the first meaningful paint)
//   settledMs     launch to the last drawing before the quiet period
//   colours       colours of the settled frame
//   cpuPaintMs    processor time (user + system) of the program and every
//                 process it started, from launch to the paint frame
//   idleCpuMs     the same, used while idle for --idle-ms after settling
//   pssMB, rssMB  memory of the whole process tree once idle (proportional
//                 set size counts shared pages once)
//   processes     how many processes the tree has then
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// --- the process tree --------------------------------------------------

#define MAX_PROCS 65536
static int parent_of[MAX_PROCS];

static int in_tree(int pid, int root) {
  for (int p = pid, hops = 0; p > 1 && p < MAX_PROCS && hops < 64; p = parent_of[p], ++hops)
    if (p == root) return 1;
  return 0;
}

// The fields of /proc/PID/stat after the command name (which may itself
// hold spaces and parentheses), read into buf; null when the process is gone.
static const char* stat_fields(int pid, char* buf, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return NULL;
  size_t len = fread(buf, 1, size - 1, f);
  fclose(f);
  buf[len] = 0;
  char* close = strrchr(buf, ')');
  return close && close[1] ? close + 2 : NULL;
}

// Walks /proc once: parents first, then sums over the tree of `root`.
struct Tree {
  double cpu_ms;
  double pss_kb, rss_kb;
  int processes;
};

static struct Tree tree_of(int root, int with_memory) {
  struct Tree t = {0, 0, 0, 0};
  static int pids[MAX_PROCS];
  int n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return t;
  struct dirent* e;
  while ((e = readdir(proc)) && n < MAX_PROCS) {
    int pid = atoi(e->d_name);
    if (pid <= 0 || pid >= MAX_PROCS) continue;
    char buf[1024];
    const char* fields = stat_fields(pid, buf, sizeof buf);
    if (!fields) continue;
    int ppid = 0;
    sscanf(fields, "%*c %d", &ppid);
    parent_of[pid] = ppid;
    pids[n++] = pid;
  }
  closedir(proc);
  const double tick_ms = 1000.0 / (double)sysconf(_SC_CLK_TCK);
  for (int i = 0; i < n; ++i) {
    int pid = pids[i];
    if (!in_tree(pid, root)) continue;
    char path[64], buf[1024];
    const char* fields = stat_fields(pid, buf, sizeof buf);
    if (!fields) continue;
    unsigned long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    sscanf(fields, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    t.cpu_ms += (double)(utime + stime) * tick_ms;
    t.processes++;
    if (!with_memory) continue;
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    char line[256];
    while (fgets(line, sizeof line, f)) {
      double kb;
      if (sscanf(line, "Rss: %lf", &kb) == 1) t.rss_kb += kb;
      else if (sscanf(line, "Pss: %lf", &kb) == 1) t.pss_kb += kb;
    }
    fclose(f);
  }
  return t;
}

// --- colours of a window -------------------------------------------------

static uint8_t seen[1 << 21];  // one bit per 24-bit colour

static int handle_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;  // a window that went away between event and request
}

static long colours_of(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return -1;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return -1;
  memset(seen, 0, sizeof seen);
  long count = 0;
  for (int y = 0; y < img->height; ++y) {
    const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      uint32_t c = (img->bits_per_pixel == 32 ? row[x] : (uint32_t)XGetPixel(img, x, y)) & 0xFFFFFF;
      uint8_t bit = (uint8_t)(1u << (c & 7));
      if (!(seen[c >> 3] & bit)) {
        seen[c >> 3] |= bit;
        ++count;
      }
    }
  }
  XDestroyImage(img);
  return count;
}

// --- main ------------------------------------------------------------------

#define MAX_FRAMES 4096
struct Frame {
  double at_ms, cpu_ms;
  long colours;
};
static struct Frame frames[MAX_FRAMES];

int main(int argc, char** argv) {
  double quiet_ms = 5000, idle_ms = 5000, timeout_ms = 90000;
  long min_colours = 16;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (i + 1 >= argc) break;
    if (!strcmp(argv[i], "--quiet-ms")) quiet_ms = atof(argv[++i]);
    else if (!strcmp(argv[i], "--idle-ms")) idle_ms = atof(argv[++i]);
    else if (!strcmp(argv[i], "--timeout-ms")) timeout_ms = atof(argv[++i]);
    else if (!strcmp(argv[i], "--min-colours")) min_colours = atol(argv[++i]);
  }
  if (i >= argc - 1) {
    fprintf(stderr, "usage: startup_watch [--quiet-ms N] [--min-colours N] [--idle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  char** command = argv + i + 1;

  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "startup_watch: no X display\n");
    return 2;
  }
  XSetErrorHandler(handle_error);
  int damage_event, damage_error;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    fprintf(stderr, "startup_watch: the X server has no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execvp(command[0], command);
    _exit(127);
  }
  setpgid(pid, pid);

  Window win = 0;
  Damage damage = 0;
  double map_ms = -1, last_damage = -1;
  int dirty = 0, nframes = 0;
  int fd = ConnectionNumber(dpy);
  for (;;) {
    double now = now_ms();
    if (now - t0 > timeout_ms) break;
    // A window still showing one or two colours has not drawn its page yet,
    // however long it has been quiet (a busy machine pauses for seconds).
    if (win && last_damage >= 0 && !dirty && now - last_damage >= quiet_ms && nframes > 0 &&
        frames[nframes - 1].colours >= min_colours)
      break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "startup_watch: %s ended during start-up\n", command[0]);
      return 1;
    }
    if (!XPending(dpy)) {
      // Drawing comes in bursts: the frame is taken once a burst pauses.
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, dirty ? 15 : 100) == 0 && dirty && win) {
        if (nframes < MAX_FRAMES) {
          long colours = colours_of(dpy, win);
          if (colours >= 0) {
            frames[nframes].at_ms = last_damage;
            frames[nframes].cpu_ms = tree_of(pid, 0).cpu_ms;
            frames[nframes].colours = colours;
            ++nframes;
          }
        }
        dirty = 0;
      }
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    XWindowAttributes attrs;
    // Toolkits map 1x1 helper windows off screen; the program's window is
    // the first real-sized one.
    if (ev.type == MapNotify && !win && !ev.xmap.override_redirect && ev.xmap.event == root &&
        XGetWindowAttributes(dpy, ev.xmap.window, &attrs) && attrs.width >= 64 &&
        attrs.height >= 64) {
      win = ev.xmap.window;
      map_ms = now_ms() - t0;
      damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
      last_damage = now_ms();
      dirty = 1;
    } else if (ev.type == damage_event + XDamageNotify) {
      XDamageSubtract(dpy, damage, None, None);
      last_damage = now_ms();
      dirty = 1;
    }
  }

  int ok = win && nframes > 0;
  long settled = ok ? frames[nframes - 1].colours : 0;
  int paint = -1;
  for (int f = 0; ok && f < nframes; ++f)
    if (frames[f].colours * 2 >= settled) {
      paint = f;
      break;
    }
  double settled_ms = ok ? frames[nframes - 1].at_ms - t0 : -1;

  // Idle: processor time used while nothing happens, then memory.
  struct Tree before = tree_of(pid, 0);
  usleep((useconds_t)(idle_ms * 1000));
  struct Tree idle = tree_of(pid, 1);

  if (ok && paint >= 0)
    printf("{\"mapMs\":%.0f,\"paintMs\":%.0f,\"settledMs\":%.0f,\"colours\":%ld,"
           "\"paintColours\":%ld,\"frames\":%d,\"cpuPaintMs\":%.0f,\"idleCpuMs\":%.0f,"
           "\"pssMB\":%.1f,\"rssMB\":%.1f,\"processes\":%d}\n",
           map_ms, frames[paint].at_ms - t0, settled_ms, settled, frames[paint].colours, nframes,
           frames[paint].cpu_ms, idle.cpu_ms - before.cpu_ms, idle.pss_kb / 1024, idle.rss_kb / 1024,
           idle.processes);
  else
    printf("{\"error\":\"%s\"}\n", win ? "the window never drew" : "no window was mapped");
  fflush(stdout);

  kill(-pid, SIGTERM);
  for (int w = 0; w < 50 && waitpid(pid, NULL, WNOHANG) == 0; ++w) usleep(100 * 1000);
  kill(-pid, SIGKILL);
  waitpid(pid, NULL, 0);
  if (damage) XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  return ok && paint >= 0 ? 0 : 1;
}
