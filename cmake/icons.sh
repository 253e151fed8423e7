#!/usr/bin/env bash
# Build step: renders the bundle's icons from the one drawing kept in the
# repository, then checks each file by its format (a tool that writes a PNG
# under another name fails the build here, not on a user's desktop).
#
#   icons.sh DRAWING.svg OUT_DIR
set -euo pipefail
SVG=${1:?drawing} OUT=${2:?output directory}
HERE=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 16 32 48 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$SVG" --output "$tmp/$size.png"
done
png2icns "$tmp/quarvel.icns" "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null
# The 256-pixel image stays a PNG inside the ICO, as the format allows.
icotool --create --output="$tmp/quarvel.ico" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" --raw="$tmp/256.png"

mkdir -p "$tmp/out"
cp "$tmp/32.png" "$tmp/out/32x32.png"
cp "$tmp/128.png" "$tmp/out/128x128.png"
cp "$tmp/256.png" "$tmp/out/128x128@2x.png"
cp "$tmp/quarvel.icns" "$tmp/quarvel.ico" "$tmp/out/"
python3 "$HERE/icon_formats.py" "$tmp/out"
mkdir -p "$OUT"
for f in "$tmp"/out/*; do mv -f "$f" "$OUT/"; done
