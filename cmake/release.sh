#!/usr/bin/env bash
# Packs the release archive: the bundle as the build's install rules lay it
# out (CMakeLists.txt), stripped, checked, and written as a gzip'd tar that the
# updater installs. Sign it with minisign (README, Updates).
#
#   release.sh BUILD_DIR ARCHIVE
set -euo pipefail
BUILD=${1:?build directory} ARCHIVE=${2:?archive path}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$ARCHIVE")"
ARCHIVE=$(cd "$(dirname "$ARCHIVE")" && pwd)/$(basename "$ARCHIVE")
stage=$(mktemp -d "$(dirname "$ARCHIVE")/.bundle-XXXXXX")
trap 'rm -rf "$stage"' EXIT

cmake --install "$BUILD" --prefix "$stage" --strip >/dev/null
chmod 0755 "$stage"
python3 "$HERE/icon_formats.py" "$stage/resources/icons"
desktop-file-validate "$stage/quarvel.desktop"
# Owned by no one in particular, in a fixed order.
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$ARCHIVE.part" .
mv -f "$ARCHIVE.part" "$ARCHIVE"
echo "$ARCHIVE"
