#!/usr/bin/env bash
# Starts and stops a private Secret Service: gnome-keyring-daemon on a D-Bus
# session bus of its own (dbus-run-session), with a fresh login keyring
# unlocked by a random test password. Nothing of the user's own keyring or
# session bus is touched.
#
#   eval "$(tests/servers/keyring.sh start DIR)"   # exports DBUS_SESSION_BUS_ADDRESS
#   tests/servers/keyring.sh stop DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

START_SECONDS=15

server_args "$@"
KR=$DIR/keyring

service_ready() {
  DBUS_SESSION_BUS_ADDRESS=$(cat "$KR/bus") dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets |
    grep -q 'boolean true'
}

start() {
  [[ -f $KR/env ]] && die "a keyring already runs in $KR"
  mkdir -p "$KR/data" "$KR/run"
  chmod 0700 "$KR" "$KR/run"
  random_secret >"$KR/password"
  cat >"$KR/session.sh" <<'INNER'
printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$KR/bus.tmp" && mv "$KR/bus.tmp" "$KR/bus"
exec gnome-keyring-daemon --foreground --unlock --components=secrets <"$KR/password" \
  >"$KR/daemon.log" 2>&1
INNER
  # A process group of its own, so that stop ends the bus and the daemon together.
  KR=$KR HOME=$KR XDG_DATA_HOME=$KR/data XDG_RUNTIME_DIR=$KR/run \
    setsid dbus-run-session -- bash "$KR/session.sh" </dev/null >"$KR/session.log" 2>&1 &
  echo $! >"$KR/session.pid"
  wait_for "bus" "$START_SECONDS" test -s "$KR/bus" || die "the session bus did not start"
  wait_for "keyring" "$START_SECONDS" service_ready ||
    die "gnome-keyring did not start: $(cat "$KR/daemon.log" 2>/dev/null)"
  printf 'export DBUS_SESSION_BUS_ADDRESS=%q\nexport QUARVEL_TEST_KEYRING=1\n' "$(cat "$KR/bus")" >"$KR/env"
  cat "$KR/env"
}

stop() {
  [[ -d $KR ]] || return 0
  stop_pidfile "$KR/session.pid" 5 group
  rm -rf "$KR"
}

"$cmd"
