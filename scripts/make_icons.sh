#!/bin/sh
# Draws every icon file from the one mark, icons/com.narrafon.tts.svg:
#   icons/32x32.png, 128x128.png, 128x128@2x.png   bundle images
#   icons/icon.ico (16-256 px), icons/icon.icns    Windows and macOS
#   icons/hicolor/NxN/apps/com.narrafon.tts.png    the desktop's icon theme
#   ui/public/logo.png                             the page's logo and favicon
# The results are committed; run this after changing the drawing.
#   make_icons.sh [OUT]   OUT (default: the source tree) gets the same layout,
#                         which lets a test compare a fresh drawing with the
#                         committed one.
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils), png2icns (icnsutils).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root}
svg=$root/icons/com.narrafon.tts.svg
for tool in rsvg-convert icotool png2icns; do
  command -v "$tool" >/dev/null || { echo "make_icons.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

draw() {  # size file
  rsvg-convert --width "$1" --height "$1" --format png "$svg" --output "$2"
}

mkdir -p "$out/icons" "$out/ui/public"
for size in 16 24 32 48 64 128 256 512 1024; do
  draw "$size" "$work/$size.png"
done
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "$out/icons/hicolor/${size}x${size}/apps"
  cp "$work/$size.png" "$out/icons/hicolor/${size}x${size}/apps/com.narrafon.tts.png"
done
cp "$work/32.png" "$out/icons/32x32.png"
cp "$work/128.png" "$out/icons/128x128.png"
cp "$work/256.png" "$out/icons/128x128@2x.png"
cp "$work/256.png" "$out/ui/public/logo.png"

# Windows keeps 256 px as PNG inside the icon file, the smaller sizes as
# bitmaps, which older shells read more reliably.
icotool --create --output="$out/icons/icon.ico" \
  "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" \
  "$work/128.png" --raw="$work/256.png"
# png2icns picks each image's slot from its size; 24 and 64 have none.
png2icns "$out/icons/icon.icns" \
  "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" "$work/1024.png" >/dev/null
