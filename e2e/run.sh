#!/usr/bin/env bash
# Runs the end-to-end tests against the built app under a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export QUARVEL_BUILD=$BUILD
# A session bus for the app (keychain, portals); none of the user's.
exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- \
  npx vitest run --config e2e/vitest.config.ts --reporter=dot
