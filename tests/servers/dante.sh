#!/usr/bin/env bash
# Starts and stops two throw-away Dante SOCKS5 servers on loopback: one
# without authentication and one with username/password.
#
#   eval "$(tests/servers/dante.sh start DIR)"   # prints export lines
#   tests/servers/dante.sh stop DIR
#
# See tests/servers/README.md for the variables. Dante checks passwords
# against the system's accounts; the test user exists only inside the
# servers' own mount namespace (lib.sh `with_accounts`), so this needs root.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

START_SECONDS=20
STOP_SECONDS=10
# Destinations the servers refuse: this port on 127.0.0.1 (reply 2).
DENIED_PORT=9

usage() { die "usage: $0 start|stop DIR"; }
(($# == 2)) || usage
cmd=$1
DIR=$(mkdir -p "$2" && cd "$2" && pwd)
DANTEDIR=$DIR/dante

write_config() {  # name port method
  cat >"$DANTEDIR/$1.conf" <<CONF
logoutput: $DANTEDIR/$1.log
internal: 127.0.0.1 port = $2
external: 127.0.0.1
clientmethod: none
socksmethod: $3
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = $DENIED_PORT }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
CONF
}

start_dante() {  # name method
  local port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    write_config "$1" "$port" "$2"
    setsid bash -c "$(declare -f with_accounts); with_accounts \"\$@\"" sh "$DIR" \
      /usr/sbin/danted -f "$DANTEDIR/$1.conf" -p "$DANTEDIR/$1.pid" </dev/null >/dev/null 2>&1 &
    echo $! >"$DANTEDIR/$1.server.pid"
    if wait_for "dante" "$START_SECONDS" listening_or_gone "$port" "$DANTEDIR/$1.server.pid" && listening "$port"; then
      echo "$port"
      return 0
    fi
    stop_pidfile "$DANTEDIR/$1.server.pid" 2
  done
  die "dante did not start: $(tail -5 "$DANTEDIR/$1.log" 2>/dev/null)"
}

start() {
  [[ -f $DANTEDIR/env ]] && die "dante already runs in $DANTEDIR"
  make_accounts "$DIR"
  mkdir -p "$DANTEDIR"
  local open_port auth_port
  open_port=$(start_dante open none)
  auth_port=$(start_dante auth username)
  cat >"$DANTEDIR/env" <<ENV
export QUARVEL_SOCKS_HOST=127.0.0.1
export QUARVEL_SOCKS_PORT=$open_port
export QUARVEL_SOCKS_AUTH_PORT=$auth_port
export QUARVEL_SOCKS_USER=quarvel-proxy
export QUARVEL_SOCKS_PASSWORD=$ACCOUNT_PROXY_PASSWORD
export QUARVEL_SOCKS_DENIED_PORT=$DENIED_PORT
ENV
  cat "$DANTEDIR/env"
}

stop() {
  [[ -d $DANTEDIR ]] || return 0
  local name
  for name in open auth; do
    stop_pidfile "$DANTEDIR/$name.server.pid" "$STOP_SECONDS"
    stop_pidfile "$DANTEDIR/$name.pid" "$STOP_SECONDS"  # written by danted itself
  done
  rm -rf "$DANTEDIR"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
