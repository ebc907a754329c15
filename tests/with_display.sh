#!/bin/bash
# with_display.sh SCREEN CMD ARGS...   e.g. with_display.sh 1400x900x24 ./check.sh
#
# Runs CMD inside a virtual X server of its own and returns CMD's status.
#
# Why not `xvfb-run -a`: it picks the first display number without a lock
# file and only then starts the server, so two runs started together (or
# one started while another machine user's server is coming up) can end up
# on a display whose server has someone else's cookie; the program under
# test then fails with "no display". Here the server chooses its own
# number (-displayfd) while binding its socket, which cannot collide, and
# says so only once it accepts connections.
set -u
screen=${1:?screen, e.g. 1400x900x24}
shift
[ $# -gt 0 ] || { echo "with_display.sh: no command" >&2; exit 2; }

dir=$(mktemp -d /tmp/narrafon-x.XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One cookie for whichever display the server picks: an Xauthority entry of
# the wildcard family with an empty address and an empty display number
# (each field is a 16-bit big-endian length, then its bytes).
cookie=$(mcookie)
{
  printf '\xff\xff\x00\x00\x00\x00\x00\x12MIT-MAGIC-COOKIE-1\x00\x10'
  printf "$(printf '%s' "$cookie" | sed 's/../\\x&/g')"
} >"$dir/Xauthority"

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$dir/Xauthority" \
  3>"$dir/display" 2>"$dir/server.log" &
server=$!
number=""
for _ in $(seq 1 300); do
  number=$(head -1 "$dir/display" 2>/dev/null)
  [ -n "$number" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$number" ]; then
  echo "with_display.sh: the virtual X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi

export DISPLAY=":$number" XAUTHORITY="$dir/Xauthority"
unset WAYLAND_DISPLAY
"$@"
status=$?
exit "$status"
