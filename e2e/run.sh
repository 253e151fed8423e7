#!/usr/bin/env bash
# Runs the end-to-end tests against the built app under a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
export QUARVEL_BUILD=$BUILD
# The session bus starts the keyring and other services with its own
# environment: they too write into this run's directory, not the real home.
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
# The database servers run as their own users and must reach their work
# directories under this run's TMPDIR.
chmod 0711 "$OUT"
private_home "$OUT"
# A session bus for the app (keychain, portals); none of the user's.
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- \
  npx vitest run --config e2e/vitest.config.ts --reporter=dot
