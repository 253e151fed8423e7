#!/usr/bin/env bash
# Starts and stops a throw-away MariaDB server on loopback (the MySQL-protocol
# server available here).
#
#   eval "$(tests/servers/mariadb.sh start DIR)"   # prints export lines
#   tests/servers/mariadb.sh stop DIR
#
# See tests/servers/README.md for the variables. mariadb_plain.sh runs this
# script for a second server that offers no TLS.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

# Which server: its directory under DIR, its variables' prefix, and whether it
# offers TLS.
NAME=${QUARVEL_MARIADB_NAME:-mariadb}
PREFIX=${QUARVEL_MARIADB_PREFIX:-QUARVEL_MY}
TLS=${QUARVEL_MARIADB_TLS:-on}
# The server's character set, when not MariaDB's own default (latin1): Debian's
# packaged configuration sets utf8mb4.
CHARSET=${QUARVEL_MARIADB_CHARSET:-}

START_SECONDS=30
STOP_SECONDS=20

server_args "$@"
MYDIR=$DIR/$NAME

user_args=()
(($(id -u) == 0)) && user_args=(--user=mysql)

admin() {
  mariadb --no-defaults -S "$MYDIR/sock/mysqld.sock" -u root "$@"
}

# Succeeds once the server answers, or once its process has died.
up_or_gone() {
  kill -0 "$1" 2>/dev/null || return 0
  mariadb-admin --no-defaults -S "$MYDIR/sock/mysqld.sock" -u root ping
}

start() {
  [[ -f $MYDIR/env ]] && die "a MariaDB server already runs in $MYDIR"
  # A private temporary directory: with the shared /tmp, parallel bootstraps
  # have failed deleting their own internal temporary tables.
  mkdir -p "$MYDIR/sock" "$MYDIR/tmp"
  local tls_args=(--skip-ssl)
  if [[ $TLS == on ]]; then
    make_tls "$DIR"
    install -m 0600 "$DIR/tls/server.key" "$MYDIR/server.key"
    install -m 0644 "$DIR/tls/server.crt" "$MYDIR/server.crt"
    install -m 0644 "$DIR/tls/ca.crt" "$MYDIR/ca.crt"
    tls_args=(--ssl-ca="$MYDIR/ca.crt" --ssl-cert="$MYDIR/server.crt" --ssl-key="$MYDIR/server.key")
  fi
  if (($(id -u) == 0)); then
    chmod 0711 "$DIR"
    chown -R mysql: "$MYDIR"
  fi

  # The bootstrap can fail on a heavily loaded machine; a second try from an
  # empty data directory is cheap next to a red run.
  local attempt
  for attempt in 1 2; do
    rm -rf "$MYDIR/data"
    mariadb-install-db --no-defaults "${user_args[@]}" --datadir="$MYDIR/data" --tmpdir="$MYDIR/tmp" \
      --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
      >"$MYDIR/install.log" 2>&1 && break
    ((attempt == 2)) && die "mariadb-install-db failed: $(grep -iE 'error|fail' "$MYDIR/install.log" | head -5)"
    sleep 1
  done

  local port started=0
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    setsid mariadbd --no-defaults "${user_args[@]}" --datadir="$MYDIR/data" --tmpdir="$MYDIR/tmp" \
      --socket="$MYDIR/sock/mysqld.sock" --pid-file="$MYDIR/mysqld.pid" \
      --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
      --log-error="$MYDIR/server.log" \
      "${tls_args[@]}" ${CHARSET:+--character-set-server="$CHARSET"} \
      --skip-log-bin --performance-schema=OFF --max-connections=60 \
      --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
      --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
      </dev/null >/dev/null 2>&1 &
    local pid=$!
    if wait_for "MariaDB" "$START_SECONDS" up_or_gone "$pid" && kill -0 "$pid" 2>/dev/null; then
      started=1
      echo "$pid" >"$MYDIR/server.pid"
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ((started)) || die "MariaDB did not start: $(tail -5 "$MYDIR/server.log" 2>/dev/null)"

  local password tls_user=
  password=$(random_secret)
  [[ $TLS == on ]] && tls_user="
    CREATE USER 'quarvel_tls'@'127.0.0.1' IDENTIFIED BY '$password' REQUIRE SSL;
    GRANT SELECT ON quarvel.* TO 'quarvel_tls'@'127.0.0.1';"
  admin -e "
    CREATE USER 'quarvel'@'127.0.0.1' IDENTIFIED BY '$password';
    CREATE USER 'quarvel'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON *.* TO 'quarvel'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON *.* TO 'quarvel'@'localhost';
    CREATE DATABASE quarvel;$tls_user" || die "cannot create the test user"

  {
    echo "export ${PREFIX}_HOST=127.0.0.1"
    echo "export ${PREFIX}_PORT=$port"
    echo "export ${PREFIX}_USER=quarvel"
    echo "export ${PREFIX}_PASSWORD=$password"
    echo "export ${PREFIX}_DATABASE=quarvel"
    echo "export ${PREFIX}_SOCKET=$MYDIR/sock/mysqld.sock"
    if [[ $TLS == on ]]; then
      echo "export ${PREFIX}_TLS_USER=quarvel_tls"
      echo "export QUARVEL_TEST_CA=$DIR/tls/ca.crt"
    fi
  } >"$MYDIR/env"
  cat "$MYDIR/env"
}

stop() {
  [[ -d $MYDIR ]] || return 0
  if [[ -f $MYDIR/server.pid ]]; then
    local pid
    pid=$(cat "$MYDIR/server.pid")
    kill -TERM "$pid" 2>/dev/null || true
    local end=$((SECONDS + STOP_SECONDS))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$MYDIR"
}

"$cmd"
