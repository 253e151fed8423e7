#!/usr/bin/env bash
# Starts and stops a small HTTPS file server on loopback (https_server.py),
# its certificate signed by the test CA and naming localhost.
#
#   eval "$(tests/servers/https.sh start DIR)"   # prints export lines
#   tests/servers/https.sh stop DIR
#
# Files put under $QUARVEL_HTTPS_ROOT are served at
# https://localhost:$QUARVEL_HTTPS_PORT/; /stall/… never answers,
# /truncated/… sends half of a file announced whole and /trickle/… sends a
# file at two bytes a second.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

START_SECONDS=15

server_args "$@"
HS=$DIR/https

start() {
  [[ -f $HS/env ]] && die "an HTTPS server already runs in $HS"
  make_tls "$DIR"
  mkdir -p "$HS/root"
  setsid python3 "$HERE/https_server.py" "$HS/root" "$DIR/tls/server.crt" "$DIR/tls/server.key" \
    "$HS/port" </dev/null >"$HS/server.log" 2>&1 &
  echo $! >"$HS/server.pid"
  wait_for "https" "$START_SECONDS" test -s "$HS/port" ||
    die "the HTTPS server did not start: $(cat "$HS/server.log" 2>/dev/null)"
  printf 'export QUARVEL_HTTPS_PORT=%q\nexport QUARVEL_HTTPS_ROOT=%q\nexport QUARVEL_TEST_CA=%q\n' \
    "$(cat "$HS/port")" "$HS/root" "$DIR/tls/ca.crt" >"$HS/env"
  cat "$HS/env"
}

stop() {
  [[ -d $HS ]] || return 0
  stop_pidfile "$HS/server.pid" 5 group
  rm -rf "$HS"
}

"$cmd"
