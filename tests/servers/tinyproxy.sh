#!/usr/bin/env bash
# Starts and stops a throw-away tinyproxy (HTTP CONNECT with Basic
# authentication) on loopback.
#
#   eval "$(tests/servers/tinyproxy.sh start DIR)"   # prints export lines
#   tests/servers/tinyproxy.sh stop DIR
#
# See tests/servers/README.md for the variables.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

START_SECONDS=20
STOP_SECONDS=10
# CONNECT requests to this host are filtered (403).
DENIED_HOST=127.0.0.2

server_args "$@"
PROXYDIR=$DIR/tinyproxy

launch() {  # port
  local user_lines=""
  (($(id -u) == 0)) && user_lines=$'User nobody\nGroup nogroup'
  cat >"$PROXYDIR/tinyproxy.conf" <<CONF
$user_lines
Port $1
Listen 127.0.0.1
Timeout 30
MaxClients 50
Allow 127.0.0.1
BasicAuth quarvel-http $PASSWORD
Filter "$PROXYDIR/filter"
FilterType ere
DisableViaHeader Yes
Syslog Off
LogLevel Error
CONF
  setsid tinyproxy -d -c "$PROXYDIR/tinyproxy.conf" </dev/null >"$PROXYDIR/server.log" 2>&1 &
  echo $! >"$PROXYDIR/server.pid"
}

start() {
  [[ -f $PROXYDIR/env ]] && die "tinyproxy already runs in $PROXYDIR"
  mkdir -p "$PROXYDIR"
  chmod 0755 "$PROXYDIR"
  local port
  PASSWORD=$(random_secret)
  printf '^%s$\n' "${DENIED_HOST//./\\.}" >"$PROXYDIR/filter"
  port=$(start_on_free_port tinyproxy "$PROXYDIR/server.pid" launch) ||
    die "tinyproxy did not start: $(tail -5 "$PROXYDIR/server.log")"
  cat >"$PROXYDIR/env" <<ENV
export QUARVEL_HTTP_PROXY_HOST=127.0.0.1
export QUARVEL_HTTP_PROXY_PORT=$port
export QUARVEL_HTTP_PROXY_USER=quarvel-http
export QUARVEL_HTTP_PROXY_PASSWORD=$PASSWORD
export QUARVEL_HTTP_PROXY_DENIED_HOST=$DENIED_HOST
ENV
  cat "$PROXYDIR/env"
}

stop() {
  [[ -d $PROXYDIR ]] || return 0
  stop_pidfile "$PROXYDIR/server.pid" "$STOP_SECONDS"
  rm -rf "$PROXYDIR"
}

"$cmd"
