#!/bin/bash
# Start-up as a user sees it, against the floor of this machine: narrafon
# and floor_window (a bare GTK window with one web view, bench-tools/)
# started in turn under one virtual X server, each watched from outside by
# startup_watch (X damage on the window, colours per frame, processor time
# and memory of the whole process tree). Prints each run, the medians and
# the ratios narrafon / floor.
# Usage: bench_startup.sh [BUILD] [RUNS]   (BUILD: this script's folder's parent)
# With NARRAFON_BASELINE=/path/to/an/older/narrafon, that program takes its
# turn in every round too, for a before/after comparison under the same load.
set -u
build=${1:-$(cd "$(dirname "$0")/.." && pwd)}
runs=${2:-5}
baseline=${NARRAFON_BASELINE:-}
contestants="floor narrafon"
[ -n "$baseline" ] && contestants="floor baseline narrafon"

if [ "${3:-}" != "--inside" ]; then
  work=$(mktemp -d /tmp/narrafon-startup.XXXXXX)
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

tools=$build/bench-tools
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -A lines
for run in $(seq 1 "$runs"); do
  # Interleaved, so a busier moment of the machine falls on both.
  for who in $contestants; do
    case $who in
      floor) program=$tools/floor_window ;;
      baseline) program=$baseline ;;
      *) program=$build/narrafon ;;
    esac
    line=$("$tools/startup_watch" -- "$program" 2>&1 | tail -1)
    echo "$who run $run: $line"
    lines[$who]+="$line"$'\n'
    sleep 1
  done
done

echo
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "medians of $runs interleaved starts each (load average $load):"
printf '%-22s' ""; printf ' %10s' $contestants; echo
declare -A med
for key in mapMs paintMs cpuPaintMs idleCpuMs pssMB rssMB; do
  printf '%-22s' "$key"
  for who in $contestants; do
    med[$who.$key]=$(printf '%s' "${lines[$who]}" | field "$key" | median)
    printf ' %10s' "${med[$who.$key]}"
  done
  echo
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "ratios narrafon / floor: window mapped $(ratio "${med[narrafon.mapMs]}" "${med[floor.mapMs]}")x," \
  "first paint $(ratio "${med[narrafon.paintMs]}" "${med[floor.paintMs]}")x (goal <= 1.2)," \
  "CPU to paint $(ratio "${med[narrafon.cpuPaintMs]}" "${med[floor.cpuPaintMs]}")x," \
  "idle PSS $(ratio "${med[narrafon.pssMB]}" "${med[floor.pssMB]}")x (goal <= 1.25);" \
  "idle CPU over 5 s: ${med[narrafon.idleCpuMs]} ms (floor ${med[floor.idleCpuMs]} ms)"
if [ -n "$baseline" ]; then
  echo "baseline / floor: first paint $(ratio "${med[baseline.paintMs]}" "${med[floor.paintMs]}")x," \
    "idle PSS $(ratio "${med[baseline.pssMB]}" "${med[floor.pssMB]}")x;" \
    "narrafon / baseline: first paint $(ratio "${med[narrafon.paintMs]}" "${med[baseline.paintMs]}")x," \
    "CPU to paint $(ratio "${med[narrafon.cpuPaintMs]}" "${med[baseline.cpuPaintMs]}")x"
fi
