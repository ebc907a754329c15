#!/bin/bash
# The installed product, as a user or a package manager would meet it.
#
#   check_install.sh icons   SRC BUILD  the committed icon files are what
#                                       scripts/make_icons.sh draws now
#   check_install.sh tree    SRC BUILD  `cmake --install` into a DESTDIR:
#                                       layout, links, the installed CLI runs
#                                       the engine from PATH, validators, man
#                                       pages; a prefix with spaces, install
#                                       over an older and a running copy, a
#                                       read-only DESTDIR
#   check_install.sh package SRC BUILD  the Debian package: name, fields,
#                                       dependencies, lintian without errors;
#                                       installed and removed with dpkg in a
#                                       private root, nothing left behind
#                                       but the user's own folders
#   check_install.sh desktop SRC BUILD  the installed desktop program under a
#                                       virtual X server: its window carries
#                                       the icon and the class of the entry
#
# Every run works in a temporary folder whose name holds a space; HOME and
# XDG_* point into it, so nothing of the user's is read or touched.
set -u
mode=${1:?mode}
src=${2:?source folder}
build=${3:?build folder}
app=com.narrafon.tts

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

if [ "${4:-}" != "--inside" ]; then
  work=$(mktemp -d "/tmp/narrafon install.XXXXXX")
  trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
  chmod 755 "$work"
  mkdir -p "$work"/{cache,data,config,runtime,home}
  chmod 700 "$work/runtime"
  export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
  export WORK=$work
fi

# install_into DESTDIR PREFIX: quiet unless it fails
install_into() {
  local log
  log=$(DESTDIR="$1" cmake --install "$build" --prefix "$2" 2>&1) || { echo "$log"; return 1; }
}

# cli ROOT ARGS...: the installed CLI found through PATH, run from elsewhere
cli() {
  local bin=$1; shift
  (cd "$HOME" && PATH="$bin:/usr/bin:/bin" narrafon-cli "$@")
}

# check_runs BIN: the installed CLI lists voices and speaks one short chunk
# with the installed engine
check_runs() {
  local bin=$1 voices result job
  voices=$(cli "$bin" call list_voices 2>"$WORK/err") || fail "list_voices from $bin: $(tail -1 "$WORK/err")"
  node -e 'const v = JSON.parse(JSON.parse(process.argv[1]));
    if (!Array.isArray(v) || !v.length || !v[0].shortName) process.exit(1);' "$voices" \
    || fail "list_voices from $bin answered: ${voices:0:200}"
  result=$(cli "$bin" call generate_audio '{"chunks":["Installed and speaking."],"voice":"en-US-AriaNeural","rate":"+0%","pitch":"+0Hz","volume":"+0%"}' 2>"$WORK/err") \
    || fail "generate_audio from $bin: $(tail -1 "$WORK/err")"
  job=$(node -e 'const r = JSON.parse(process.argv[1]);
    if (r.cancelled || r.failed || !r.chunkPaths || r.chunkPaths.length !== 1) process.exit(1);
    console.log(r.chunkPaths[0]);' "$result") || fail "generate_audio from $bin answered: $result"
  [ -s "$job" ] || fail "generate_audio named $job, which is missing or empty"
  case "$job" in "$XDG_CACHE_HOME/$app/jobs/"*) ;; *) fail "chunk outside the cache root: $job" ;; esac
}

if [ "$mode" = icons ]; then
  fresh=$WORK/fresh
  "$src/scripts/make_icons.sh" "$fresh" || fail "make_icons.sh failed"
  for f in $(cd "$fresh" && find . -name '*.png' | sort); do
    [ -f "$src/$f" ] || fail "$f is drawn but not committed"
    diff=$(compare -metric AE -fuzz 2% "$src/$f" "$fresh/$f" null: 2>&1)
    [ "$diff" = 0 ] || fail "$f differs from a fresh drawing ($diff pixels): run make icons"
  done
  # Each container holds every size it should, and only those.
  sizes=$(icotool --list "$src/icons/icon.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | tr '\n' ' ')
  [ "$sizes" = "16 24 32 48 64 128 256 " ] || fail "icon.ico holds sizes: $sizes"
  sizes=$(icns2png --list "$src/icons/icon.icns" 2>&1 | sed -n "s/.* \([0-9]*\)x[0-9]* 32-bit icon.*/\1/p" | tr '\n' ' ')
  [ "$sizes" = "16 32 48 128 256 512 1024 " ] || fail "icon.icns holds sizes: $sizes"
  for f in 32x32:32 128x128:128 128x128@2x:256; do
    got=$(identify -format '%wx%h' "$src/icons/${f%%:*}.png")
    [ "$got" = "${f#*:}x${f#*:}" ] || fail "icons/${f%%:*}.png is $got"
  done
  ok "icon files match icons/$app.svg"
  exit 0
fi

if [ "$mode" = tree ]; then
  stage=$WORK/stage
  install_into "$stage" /usr || fail "install into DESTDIR failed"
  root=$stage/usr
  for p in narrafon narrafon-cli; do
    [ -x "$root/lib/narrafon/$p" ] || fail "lib/narrafon/$p missing"
    [ "$(readlink "$root/bin/$p")" = "../lib/narrafon/$p" ] || fail "bin/$p is not a relative link to lib/narrafon/$p"
  done
  [ -x "$root/lib/narrafon/tts_engine" ] || fail "the engine is not beside the programs"
  [ -f "$root/share/applications/$app.desktop" ] || fail "no desktop entry"
  [ -f "$root/share/metainfo/$app.metainfo.xml" ] || fail "no AppStream metadata"
  for s in 16 24 32 48 64 128 256 512; do
    got=$(identify -format '%wx%h' "$root/share/icons/hicolor/${s}x${s}/apps/$app.png" 2>/dev/null)
    [ "$got" = "${s}x${s}" ] || fail "hicolor ${s}x${s} icon is '$got'"
  done
  [ -f "$root/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "no scalable icon"
  [ -f "$root/share/doc/narrafon/copyright" ] || fail "no copyright file"
  ok "layout under $root"

  desktop-file-validate "$root/share/applications/$app.desktop" | grep -v ': hint: ' \
    && fail "desktop-file-validate complains"
  ok "desktop-file-validate"
  appstreamcli validate --no-net "$root/share/metainfo/$app.metainfo.xml" >"$WORK/as" 2>&1 \
    || { cat "$WORK/as"; fail "appstreamcli validate"; }
  ok "appstreamcli validate --no-net"
  for page in "$src"/man/*.1; do
    name=$(basename "$page")
    [ -f "$root/share/man/man1/$name.gz" ] || fail "manual page $name.gz not installed"
    warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/$name.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $name: $warnings"
  done
  ok "manual pages: $(cd "$root/share/man/man1" && echo *)"

  check_runs "$root/bin"
  ok "installed narrafon-cli runs list_voices and generate_audio from PATH"

  # Another prefix, with spaces in it.
  spaced="/opt/Narrafon TTS 3"
  install_into "$stage" "$spaced" || fail "install with a prefix holding spaces failed"
  check_runs "$stage$spaced/bin"
  ok "prefix with spaces"

  # Over an older copy: different programs, a link made a plain file, a
  # stale file the new version does not know about.
  printf '#!/bin/sh\necho old\n' >"$root/lib/narrafon/narrafon-cli"
  printf 'old engine\n' >"$root/lib/narrafon/tts_engine"
  rm "$root/bin/narrafon-cli" && printf '#!/bin/sh\necho old\n' >"$root/bin/narrafon-cli"
  chmod +x "$root/bin/narrafon-cli" "$root/lib/narrafon/tts_engine"
  install_into "$stage" /usr || fail "install over an older copy failed"
  [ -L "$root/bin/narrafon-cli" ] || fail "bin/narrafon-cli is not a link again"
  check_runs "$root/bin"
  ok "install over an older copy"

  # Over a copy that is running: the programs are replaced while the old
  # process goes on. An older time stamp makes the install copy it again.
  touch -d 2020-01-01 "$root/lib/narrafon/narrafon-cli"
  (cd "$HOME" && exec "$root/bin/narrafon-cli" serve --port 0 >"$WORK/serve.out" 2>&1) &
  server=$!
  for _ in $(seq 1 100); do [ -s "$WORK/serve.out" ] && break; sleep 0.1; done
  kill -0 "$server" 2>/dev/null || fail "the installed server did not start: $(cat "$WORK/serve.out")"
  install_into "$stage" /usr; status=$?
  kill -0 "$server" 2>/dev/null || fail "reinstalling stopped the running copy"
  kill "$server"; wait "$server" 2>/dev/null
  [ "$status" = 0 ] || fail "install over a running copy failed"
  check_runs "$root/bin"
  ok "install over a running copy"

  # A DESTDIR nobody may write: the install fails and says where.
  locked=$WORK/locked
  mkdir -p "$locked" && chmod 555 "$locked"
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    # Root writes anywhere; an ordinary user meets the permissions.
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    # That user must be able to read the build, which a checkout in a
    # private folder (mktemp -d makes one) does not allow.
    if ! "${as_user[@]}" test -r "$build/cmake_install.cmake"; then
      ok "read-only DESTDIR: not checked, an unprivileged user cannot read $build"
      exit 0
    fi
  fi
  err=$("${as_user[@]}" env DESTDIR="$locked" cmake --install "$build" --prefix /usr 2>&1); status=$?
  [ "$status" != 0 ] || fail "install into a read-only DESTDIR reported success"
  # The message names the folder, wrapped at its space.
  printf '%s\n' "$err" | grep -q "cannot create directory" && printf '%s\n' "$err" | grep -q "locked/usr" \
    || fail "the failure does not say what it could not create: $err"
  [ -z "$(ls -A "$locked")" ] || fail "something was written into the read-only DESTDIR"
  ok "read-only DESTDIR: exit $status: $(printf '%s\n' "$err" | grep -m1 -i 'error\|cannot')"
  exit 0
fi

if [ "$mode" = package ]; then
  out=$WORK/out
  log=$(cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" 2>&1) || { echo "$log"; fail "cpack failed"; }
  deb=$out/narrafon_3.0.0_amd64.deb
  [ -f "$deb" ] || fail "no $deb: $(ls "$out")"
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = narrafon ] || fail "Package: $(field Package)"
  [ "$(field Version)" = 3.0.0 ] || fail "Version: $(field Version)"
  [ "$(field Section)" = sound ] || fail "Section: $(field Section)"
  depends=$(field Depends)
  for lib in libc6 libwebkitgtk-6.0-4 libgtk-4-1 libespeak-ng1 libmp3lame0 libsoup-3.0-0 glib-networking; do
    printf '%s' "$depends" | grep -q "\b$lib\b" || fail "Depends lacks $lib: $depends"
  done
  [ "$(field Description | wc -l)" -ge 3 ] || fail "no long description"
  ok "package fields; Depends: $depends"

  # lintian warns when run as root; that notice is not a finding.
  lintian --tag-display-limit 0 "$deb" >"$WORK/lintian" 2>&1
  grep -v "running with root privileges" "$WORK/lintian"
  grep -q '^E: ' "$WORK/lintian" && fail "lintian reports errors"
  ok "lintian: no errors, $(grep -c '^W: ' "$WORK/lintian") warnings"

  # Install and remove with dpkg into a private root. The user's folders
  # there are made first and must come out untouched.
  root=$WORK/root admin=$WORK/root/var/lib/dpkg
  mkdir -p "$admin/updates" "$admin/info" "$root/home/user/.cache/$app/jobs/1" "$root/home/user/.local/share/$app/previews"
  touch "$admin/status" "$root/home/user/.cache/$app/jobs/1/chunk_0000.mp3" \
    "$root/home/user/.local/share/$app/previews/a.mp3"
  dpkg_=(dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null)
  listing() { (cd "$root" && find . -path ./var -prune -o -print | sort); }
  before=$(listing)
  "${dpkg_[@]}" --install "$deb" >"$WORK/dpkg" 2>&1 || { cat "$WORK/dpkg"; fail "dpkg --install"; }
  [ -L "$root/usr/bin/narrafon-cli" ] && [ -x "$root/usr/lib/narrafon/tts_engine" ] \
    && [ -f "$root/usr/share/applications/$app.desktop" ] || fail "the package did not install its files"
  check_runs "$root/usr/bin"
  "${dpkg_[@]}" --remove narrafon >"$WORK/dpkg" 2>&1 || { cat "$WORK/dpkg"; fail "dpkg --remove"; }
  left=$(diff <(printf '%s\n' "$before") <(listing))
  [ -z "$left" ] || fail "removal did not restore the tree: $left"
  [ -f "$root/home/user/.cache/$app/jobs/1/chunk_0000.mp3" ] && [ -f "$root/home/user/.local/share/$app/previews/a.mp3" ] \
    || fail "removal touched the user's folders"
  ok "dpkg install and remove: nothing left but the user's folders"
  exit 0
fi

if [ "$mode" = desktop ]; then
  if [ "${4:-}" != "--inside" ]; then
    install_into "$WORK/stage" /usr || fail "install into DESTDIR failed"
    export GTK_A11Y=none NO_AT_BRIDGE=1
    if ! bwrap --ro-bind / / true 2>/dev/null; then
      export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
    fi
    # Not exec: the folder is removed when the inner run ends.
    "$src/tests/with_display.sh" 1400x900x24 "$0" "$mode" "$src" "$build" --inside
    exit $?
  fi
  root=$WORK/stage/usr
  # The desktop looks icons up through XDG_DATA_DIRS, as it would in /usr.
  export XDG_DATA_DIRS="$root/share:/usr/share"
  "$root/bin/narrafon" >"$WORK/desktop.log" 2>&1 &
  pid=$!
  win=""
  for _ in $(seq 1 600); do
    win=$(xdotool search --name '^Narrafon TTS 3\.0$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { cat "$WORK/desktop.log"; fail "the installed program opened no window"; }
  wmclass=$(sed -n 's/^StartupWMClass=//p' "$root/share/applications/$app.desktop")
  xprop -id "$win" WM_CLASS | grep -q "\"$wmclass\"" \
    || fail "window class $(xprop -id "$win" WM_CLASS) does not match StartupWMClass=$wmclass"
  ok "window $win, $(xprop -id "$win" WM_CLASS)"
  icon=""
  for _ in $(seq 1 50); do
    icon=$(xprop -id "$win" _NET_WM_ICON 2>/dev/null | head -c 200)
    case "$icon" in *"= "*) break ;; esac
    sleep 0.1
  done
  case "$icon" in *"= "*) ;; *) fail "the window has no icon: $icon" ;; esac
  ok "window icon set"

  # Removing the installed files while it runs leaves the window open.
  rm -rf "$root/lib/narrafon"
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "the program ended when its files were removed"
  xdotool search --name '^Narrafon TTS 3\.0$' >/dev/null || fail "the window went with the files"
  ok "removal while running: the window stays"
  kill "$pid"; wait "$pid" 2>/dev/null
  exit 0
fi

fail "unknown mode $mode"
