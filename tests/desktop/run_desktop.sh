#!/bin/bash
# The desktop program in a virtual X server.
#
#   run_desktop.sh smoke BUILD    narrafon: refuses to start without a display
#                                 (one line on stderr), opens the window
#                                 "Narrafon TTS 3.0" at 1280x800, the page
#                                 draws (screenshot in BUILD/artifacts/
#                                 desktop.png), a second start is a second
#                                 process with its own window
#   run_desktop.sh rendering BUILD
#                                 each drawing branch (no GPU, a GPU, NVIDIA
#                                 on X11) forced through desktop_probe on
#                                 whatever this machine has: GTK's renderer,
#                                 WebKit's acceleration policy and the
#                                 drawing variables are as the branch wants,
#                                 and the page draws (screenshots in
#                                 BUILD/artifacts/rendering-BRANCH.png)
#   run_desktop.sh bridge BUILD   desktop_probe: the real window with a script
#                                 run inside the page: commands, failures and
#                                 an event through the bridge; an MP3 in the
#                                 cache root through the local-file scheme;
#                                 the save dialog and the folder picker
#   run_desktop.sh player BUILD   desktop_probe: the Studio's player on a
#                                 45-minute MP3 (frames only, no header
#                                 with the length, as the core writes
#                                 them): the duration shows, a seek to
#                                 40:00 lands and the position moves
#   run_desktop.sh layout BUILD   desktop_probe at 1280x800, 1024x700 and
#                                 960x640: every page measured as the
#                                 browser layout test does (nothing cut,
#                                 one scrollbar, a page opens at its top),
#                                 screenshots in both themes in
#                                 BUILD/artifacts/desktop-layout-*.png
#
# Environment set here, for the test only (the program itself reads none):
# - XDG_* and HOME point into a temporary folder, so the working folders
#   and the web view's storage start empty and nothing of the user's is
#   touched.
# - NARRAFON_SPEECH_ENDPOINT: a loopback port with no service behind it.
# - GTK_A11Y=none and NO_AT_BRIDGE=1: there is no accessibility bus in the
#   virtual display; without them GTK and WebKit spend time looking for one.
# - WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 only when bubblewrap cannot
#   create its namespaces (some containers). Running as root is not itself
#   a problem: on Debian 12 with WebKitGTK 2.50 the web process starts in
#   its bwrap sandbox as root under Xvfb. No drawing variable is set here:
#   the program chooses its own drawing path (src/shell/gtk/workaround_*).
set -u
mode=${1:?mode}
build=${2:?build folder}
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != "--inside" ]; then
  work=$(mktemp -d /tmp/narrafon-desktop.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{cache,data,config,runtime,home}
  chmod 700 "$work/runtime"
  export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
  export GTK_A11Y=none NO_AT_BRIDGE=1
  # The engine's online voices point at a port of this machine where
  # nothing listens: the automatic source speaks offline, nothing leaves.
  export NARRAFON_SPEECH_ENDPOINT=ws://127.0.0.1:9/consumer/speech/synthesize/readaloud
  unset NARRAFON_VOICE_SOURCE
  if ! bwrap --ro-bind / / true 2>/dev/null; then
    echo "bubblewrap cannot sandbox here: running WebKit without its sandbox"
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  fi

  if [ "$mode" = smoke ]; then
    # Without a display the program must fail at once with one line.
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$build/narrafon" 2>&1 >/dev/null)
    status=$?
    lines=$(printf '%s\n' "$err" | grep -c .)
    if [ "$status" = 0 ] || [ "$status" = 124 ] || [ "$lines" != 1 ]; then
      echo "FAIL: without a display: exit $status, stderr: $err"
      exit 1
    fi
    echo "ok: without a display: exit $status: $err"
  fi
  exec "$here/../with_display.sh" 1400x900x24 "$0" "$mode" "$build" --inside
fi

fail() { echo "FAIL: $*"; exit 1; }

wait_windows() {  # count -> ids of windows titled exactly like the product
  local ids
  for _ in $(seq 1 600); do
    ids=$(xdotool search --name '^Narrafon TTS 3\.0$' 2>/dev/null)
    [ "$(printf '%s\n' "$ids" | grep -c .)" -ge "$1" ] && { echo "$ids"; return 0; }
    sleep 0.1
  done
  return 1
}

# The page has drawn when the window shows many colours (text, icons,
# gradients); a blank or failed page is one or two. page_drawn FILE -> colours
page_drawn() {
  local colours=0
  for _ in $(seq 1 60); do
    sleep 1
    import -window root "$1" 2>/dev/null || continue
    colours=$(convert "$1" -crop 1280x800+0+0 -format %k info:)
    [ "$colours" -ge 32 ] && break
  done
  echo "$colours"
  [ "$colours" -ge 32 ]
}

if [ "$mode" = smoke ]; then
  # Software GL asked for, whatever the machine has: the program draws
  # without GL (the rendering mode tests each branch's settings).
  LIBGL_ALWAYS_SOFTWARE=1 "$build/narrafon" >"$XDG_RUNTIME_DIR/first.log" 2>&1 &
  first=$!
  win=$(wait_windows 1) || fail "no window titled \"Narrafon TTS 3.0\" within 60 s; the program said: $(tail -c 2000 "$XDG_RUNTIME_DIR/first.log"); running: $(kill -0 $first 2>/dev/null && echo yes || echo no); the display $(xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer)"
  win=$(echo "$win" | head -1)
  # The title can be seen on a window the toolkit has made but not yet
  # sized (1x1 for a moment on a busy machine): its size is waited for.
  for _ in $(seq 1 100); do
    geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
    [ "$geometry" = 1280x800 ] && break
    sleep 0.1
  done
  [ "$geometry" = 1280x800 ] || fail "window is $geometry, expected 1280x800"
  echo "ok: window $win, $geometry"

  mkdir -p "$build/artifacts"
  shot=$build/artifacts/desktop.png
  colours=$(page_drawn "$shot") || fail "the page did not draw: $colours colours in $shot"
  echo "ok: page drew $colours colours ($shot)"

  # A second start is its own process with its own window.
  "$build/narrafon" >"$XDG_RUNTIME_DIR/second.log" 2>&1 &
  second=$!
  wait_windows 2 >/dev/null || fail "the second start opened no window"
  kill -0 "$first" 2>/dev/null || fail "the first process ended when the second started"
  kill -0 "$second" 2>/dev/null || fail "the second process is not running"
  echo "ok: second start is a second process"
  kill "$second" "$first"
  wait "$second" "$first" 2>/dev/null
  exit 0
fi

if [ "$mode" = rendering ]; then
  mkdir -p "$build/artifacts"
  # branch | GTK's renderer | WebKit's policy | GSK_RENDERER | GDK_DEBUG | dmabuf variable,
  # each a pattern. Without DMA-BUF and without a GPU (this machine, forced
  # to look like NVIDIA) WebKit turns its acceleration off by itself.
  while IFS='|' read -r branch renderer policy gsk debug dmabuf; do
    out=$XDG_RUNTIME_DIR/render-$branch.out
    "$build/tests/desktop_probe" render "$branch" >"$out" 2>"$XDG_RUNTIME_DIR/render-$branch.log" &
    probe=$!
    for _ in $(seq 1 900); do
      [ -s "$out" ] && break
      kill -0 "$probe" 2>/dev/null || break
      sleep 0.1
    done
    line=$(head -1 "$out")
    [ -n "$line" ] || { cat "$XDG_RUNTIME_DIR/render-$branch.log"; fail "$branch: the page never loaded"; }
    got=$(node -e '
      const r = JSON.parse(process.argv[1]);
      const v = (x) => x ?? "";
      console.log([r.renderer, r.acceleration, v(r.GSK_RENDERER), v(r.GDK_DEBUG),
        v(r.WEBKIT_DISABLE_DMABUF_RENDERER)].join("|"));
    ' "$line")
    expected="$renderer|$policy|$gsk|$debug|$dmabuf"
    # shellcheck disable=SC2254  # the columns are patterns
    case "$got" in
      $expected) ;;
      *) kill "$probe"; fail "$branch: got $got, expected $renderer|$policy|$gsk|$debug|$dmabuf" ;;
    esac
    shot=$build/artifacts/rendering-$branch.png
    colours=$(page_drawn "$shot") || { kill "$probe"; fail "$branch: the page did not draw: $colours colours in $shot"; }
    echo "ok: $branch: $got; page drew $colours colours ($shot)"
    kill "$probe"; wait "$probe" 2>/dev/null
  done <<'BRANCHES'
software|GskCairoRenderer|never|cairo|gl-disable|
gpu|Gsk*GLRenderer|always|||
nvidia-x11|Gsk*GLRenderer|*|||1
BRANCHES
  exit 0
fi

if [ "$mode" = bridge ]; then
  # A three-second MP3 where a job would leave its output.
  job=$XDG_CACHE_HOME/com.narrafon.tts/jobs/1700000000000
  mkdir -p "$job"
  mp3="$job/out put é.mp3"
  ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=3 -ac 1 -ar 24000 \
    -b:a 48k "$mp3" || fail "ffmpeg could not write the test MP3"
  mkdir -p "$HOME/Exports"
  timeout 150 "$build/tests/desktop_probe" bridge "$mp3" "$HOME/Exports/voiceover.mp3" \
    >"$XDG_RUNTIME_DIR/probe.out" 2>"$XDG_RUNTIME_DIR/probe.log" &
  probe=$!
  # Accept the save dialog as it opens (its default folder and name), then
  # cancel the folder picker and the open dialog.
  for answer in "Save as:Return" "Choose a folder:Escape" "Open a file:Escape"; do
    title=${answer%%:*} key=${answer#*:}
    dialog=""
    for _ in $(seq 1 900); do
      dialog=$(xdotool search --name "^$title\$" 2>/dev/null | head -1)
      [ -n "$dialog" ] && break
      kill -0 "$probe" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$dialog" ] || { cat "$XDG_RUNTIME_DIR/probe.out" "$XDG_RUNTIME_DIR/probe.log"; fail "no \"$title\" dialog"; }
    sleep 1  # let it take keyboard focus
    xdotool key --window "$dialog" "$key"
  done
  wait "$probe"
  status=$?
  out=$(cat "$XDG_RUNTIME_DIR/probe.out")
  echo "$out"
  [ "$status" = 0 ] || { cat "$XDG_RUNTIME_DIR/probe.log"; fail "desktop_probe exited $status"; }
  node "$here/check_bridge.mjs" "$out" "$HOME/Exports/voiceover.mp3" || fail "bridge answers differ"
  exit 0
fi

if [ "$mode" = player ]; then
  job=$XDG_CACHE_HOME/com.narrafon.tts/jobs/1700000000001
  mkdir -p "$job"
  mp3=$job/output.mp3
  # 45 minutes of a quiet tone; no Xing header, so only the file's length
  # tells its duration.
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=220:duration=2700" -af volume=0.05 -ac 1 -ar 24000 \
    -b:a 48k -write_xing 0 -id3v2_version 0 "$mp3" || fail "ffmpeg could not write the test MP3"
  out=$(timeout 200 "$build/tests/desktop_probe" player "$mp3" 2>"$XDG_RUNTIME_DIR/player.log")
  status=$?
  echo "$out"
  [ "$status" = 0 ] || { cat "$XDG_RUNTIME_DIR/player.log"; fail "desktop_probe exited $status"; }
  node -e '
    const assert = require("node:assert/strict");
    const r = JSON.parse(process.argv[1]).result;
    assert.ok(r && !r.error, JSON.stringify(r));
    const [m, sec] = r.duration.split(":").map(Number);
    assert.ok(Math.abs(m * 60 + sec - 2700) <= 3, `duration shown: ${r.duration}`);
    assert.ok(Math.abs(r.max - 2700) < 1, `seek bar ends at ${r.max}`);
    assert.ok(Math.abs(r.afterSeek - 2400) < 1, `seek to 40:00 landed at ${r.afterSeek}`);
    assert.ok(r.playing.currentTime >= 2401.5 && r.playing.error === null, JSON.stringify(r.playing));
    assert.match(r.playing.shown, /^40:0\d$/);
  ' "$out" || fail "the player on a 45-minute file"
  echo "ok: 45-minute MP3: duration shown, seek to 40:00, position moves"
  exit 0
fi

if [ "$mode" = layout ]; then
  mkdir -p "$build/artifacts"
  script=$XDG_RUNTIME_DIR/layout.js
  node "$here/layout_script.mjs" >"$script" || fail "could not write the layout script"
  found=""
  for size in 1280x800 1024x700 960x640; do
    out=$(timeout 200 "$build/tests/desktop_probe" layout "$size" "$script" "$build/artifacts" \
      2>"$XDG_RUNTIME_DIR/layout-$size.log")
    status=$?
    [ "$status" = 0 ] && [ -n "$out" ] || { cat "$XDG_RUNTIME_DIR/layout-$size.log"; fail "$size: desktop_probe exited $status"; }
    problems=$(node -e '
      const r = JSON.parse(process.argv[1]);
      if (r.error) console.log(`the script failed after ${r.steps} steps: ${r.error}`);
      if (r.steps < 10) console.log(`only ${r.steps} of 10 steps ran`);
      for (const p of r.problems) console.log(p);
    ' "$out")
    echo "$size: $(echo "$out" | head -c 300)"
    found+=$problems${problems:+$'\n'}
  done
  [ -z "$found" ] || fail "layout problems in the desktop window:"$'\n'"$found"
  echo "ok: every page fits at each size (screenshots in $build/artifacts/desktop-layout-*)"
  exit 0
fi

fail "unknown mode $mode"
