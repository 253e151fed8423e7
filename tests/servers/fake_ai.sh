#!/usr/bin/env bash
# Starts and stops the stand-in for the remote AI services (fake_ai.py): the
# judgement service and the two provider APIs on one loopback HTTPS port,
# with the certificate of lib.sh's test CA (it names "localhost").
#
#   eval "$(tests/servers/fake_ai.sh start DIR)"
#     QUARVEL_FAKE_AI_DIR   queue.json and requests.jsonl (see fake_ai.py)
#     QUARVEL_FAKE_AI_PORT  the port on localhost
#     QUARVEL_TEST_CA       the CA that signed the server's certificate
#   tests/servers/fake_ai.sh stop DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

# Generous: python starts slowly on a loaded machine, and only a broken
# start uses it up.
START_SECONDS=60

server_args "$@"
FA=$DIR/fake_ai

launch() {
  python3 "$HERE/fake_ai.py" "$FA" "$1" "$DIR/tls/server.crt" "$DIR/tls/server.key" </dev/null >"$FA/log" 2>&1 &
  echo $! >"$FA/pid"
}

start() {
  [[ -f $FA/env ]] && die "a fake AI service already runs in $FA"
  make_tls "$DIR"
  mkdir -p "$FA"
  local port
  port=$(start_on_free_port "fake AI" "$FA/pid" launch) ||
    die "the fake AI service did not start: $(cat "$FA/log" 2>/dev/null)"
  printf 'export QUARVEL_FAKE_AI_DIR=%q\nexport QUARVEL_FAKE_AI_PORT=%q\nexport QUARVEL_TEST_CA=%q\n' \
    "$FA" "$port" "$DIR/tls/ca.crt" >"$FA/env"
  cat "$FA/env"
}

stop() {
  [[ -d $FA ]] || return 0
  stop_pidfile "$FA/pid" 5
  rm -rf "$FA"
}

"$cmd"
