#!/bin/bash
# Whole-program figures for the desktop window under a virtual X server:
#   start      from launching narrafon to the first screenshot that shows
#              the drawn page (outside view, includes the screenshot's own
#              latency), and from the probe's program start (the same
#              window with a test driver) to the page's second animation
#              frame after load (inside view), and the CPU time all its
#              processes used until then (barely affected by a busy machine)
#   memory     resident memory of narrafon and every process it started
#              (WebKit's web and network processes, the sandbox), idle with
#              the page drawn: sum of RSS and sum of PSS (shared pages
#              counted once)
#   bridge     round trip of a trivial command (chunk_text "Hi.") posted
#              from the page, 100 calls after 10 warm-up calls
# Usage: bench_desktop.sh [BUILD] [RUNS]   (BUILD defaults to this script's
# folder's parent, as installed by CMake into <build>/bench/)
set -u
build=${1:-$(cd "$(dirname "$0")/.." && pwd)}
runs=${2:-3}

if [ "${3:-}" != "--inside" ]; then
  work=$(mktemp -d /tmp/narrafon-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{cache,data,config,runtime,home}
  chmod 700 "$work/runtime"
  # The same test-only environment as tests/desktop/run_desktop.sh.
  export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
  export GTK_A11Y=none NO_AT_BRIDGE=1
  bwrap --ro-bind / / true 2>/dev/null || export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  exec xvfb-run -a -s "-screen 0 1400x900x24" "$0" "$build" "$runs" --inside
fi

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

descendants() {  # pid -> pid and every descendant
  echo "$1"
  for child in $(pgrep -P "$1"); do descendants "$child"; done
}

memory_kb() {  # pid -> "rss_kb pss_kb processes"
  local rss=0 pss=0 n=0
  for p in $(descendants "$1"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    read -r r s < <(awk '/^Rss:/ {r=$2} /^Pss:/ {s=$2} END {print r+0, s+0}' "/proc/$p/smaps_rollup")
    rss=$((rss + r)); pss=$((pss + s)); n=$((n + 1))
  done
  echo "$rss $pss $n"
}

starts=() ; shows=() ; rss_list=() ; pss_list=()
for run in $(seq 1 "$runs"); do
  shot=$XDG_RUNTIME_DIR/shot.png
  t0=$(now_ms)
  "$build/narrafon" >"$XDG_RUNTIME_DIR/narrafon.log" 2>&1 &
  pid=$!
  shown=""
  for _ in $(seq 1 1200); do
    xdotool search --name '^Narrafon TTS 3\.0$' >/dev/null 2>&1 && { shown=$(now_ms); break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$shown" ] || { echo "run $run: no window"; cat "$XDG_RUNTIME_DIR/narrafon.log"; exit 1; }
  drawn=""
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || break
    if import -window root "$shot" 2>/dev/null &&
       [ "$(convert "$shot" -crop 1280x800+0+0 -format %k info:)" -ge 64 ]; then
      drawn=$(now_ms); break
    fi
  done
  [ -n "$drawn" ] || { echo "run $run: the page never drew"; cat "$XDG_RUNTIME_DIR/narrafon.log"; kill "$pid"; exit 1; }
  starts+=($((drawn - t0))); shows+=($((shown - t0)))
  sleep 5  # idle: start-up work (connectivity check, store reads) settles
  read -r rss pss n < <(memory_kb "$pid")
  rss_list+=($((rss / 1024))); pss_list+=($((pss / 1024)))
  echo "run $run: window after $((shown - t0)) ms, page drawn after $((drawn - t0)) ms; idle memory: RSS $((rss / 1024)) MB, PSS $((pss / 1024)) MB in $n processes"
  kill "$pid"; wait "$pid" 2>/dev/null
  sleep 1
done

inside=()
for run in $(seq 1 "$runs"); do
  line=$(timeout 120 "$build/tests/desktop_probe" bench 2>/dev/null)
  echo "probe run $run: $line"
  inside+=("$line")
done

echo
echo "start to window shown (outside, median of $runs): $(printf '%s\n' "${shows[@]}" | median) ms"
echo "start to drawn page (outside, median of $runs): $(printf '%s\n' "${starts[@]}" | median) ms"
echo "start to the page's second animation frame (inside, median): $(printf '%s\n' "${inside[@]}" |
  sed -n 's/.*"frameMs":\([0-9.]*\).*/\1/p' | median) ms from the probe's program start"
echo "CPU time of all the program's processes until that frame (median): $(printf '%s\n' "${inside[@]}" |
  sed -n 's/.*"frameCpuMs":\([0-9.]*\).*/\1/p' | median) ms"
echo "idle memory (median): RSS $(printf '%s\n' "${rss_list[@]}" | median) MB, PSS $(printf '%s\n' "${pss_list[@]}" | median) MB"
echo "bridge round trip (median of the runs' medians): $(printf '%s\n' "${inside[@]}" |
  sed -n 's/.*"median":\([0-9.]*\).*/\1/p' | median) ms (page clock in whole ms); mean $(printf '%s\n' "${inside[@]}" |
  sed -n 's/.*"mean":\([0-9.]*\).*/\1/p' | median) ms"
