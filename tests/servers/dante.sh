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

server_args "$@"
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

launch_dante() {  # name method port
  write_config "$1" "$3" "$2"
  setsid bash -c "$(declare -f with_accounts); with_accounts \"\$@\"" sh "$DIR" \
    /usr/sbin/danted -f "$DANTEDIR/$1.conf" -p "$DANTEDIR/$1.pid" </dev/null >/dev/null 2>&1 &
  echo $! >"$DANTEDIR/$1.server.pid"
}
launch_open() { launch_dante open none "$1"; }
launch_auth() { launch_dante auth username "$1"; }

start() {
  [[ -f $DANTEDIR/env ]] && die "dante already runs in $DANTEDIR"
  make_accounts "$DIR"
  mkdir -p "$DANTEDIR"
  local open_port auth_port
  open_port=$(start_on_free_port dante "$DANTEDIR/open.server.pid" launch_open) ||
    die "dante did not start: $(tail -5 "$DANTEDIR/open.log" 2>/dev/null)"
  auth_port=$(start_on_free_port dante "$DANTEDIR/auth.server.pid" launch_auth) ||
    die "dante did not start: $(tail -5 "$DANTEDIR/auth.log" 2>/dev/null)"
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

"$cmd"
