#!/usr/bin/env bash
# Starts and stops a throw-away PostgreSQL 15 server on loopback.
#
#   eval "$(tests/servers/postgres.sh start DIR)"   # prints export lines
#   tests/servers/postgres.sh stop DIR
#
# See tests/servers/README.md for the variables. PostgreSQL refuses to run as
# root, so when run as root the server runs as the `postgres` system user.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
START_SECONDS=30

server_args "$@"
PGDIR=$DIR/pg

as_server() {
  if (($(id -u) == 0)); then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

start() {
  [[ -f $PGDIR/env ]] && die "a PostgreSQL server already runs in $PGDIR"
  make_tls "$DIR"
  mkdir -p "$PGDIR/sock" "$PGDIR/space"
  if (($(id -u) == 0)); then
    chmod 0711 "$DIR"
    chown -R postgres: "$PGDIR"
    as_server test -x "$PGDIR" || die "the postgres user cannot reach $PGDIR; use a directory under /tmp"
  fi
  # The server wants its key private and owned by itself.
  install -m 0600 "$DIR/tls/server.key" "$PGDIR/server.key"
  install -m 0644 "$DIR/tls/server.crt" "$PGDIR/server.crt"
  (($(id -u) == 0)) && chown postgres: "$PGDIR/server.key" "$PGDIR/server.crt"

  as_server "$PG_BIN/initdb" -D "$PGDIR/data" -U postgres -E UTF8 --locale=C.UTF-8 -N \
    --auth-local=trust --auth-host=scram-sha-256 >"$PGDIR/initdb.log" 2>&1 ||
    die "initdb failed: $(cat "$PGDIR/initdb.log")"

  local listen=127.0.0.1
  ip -6 addr show lo 2>/dev/null | grep -q '::1/128' && listen="127.0.0.1,::1"
  cat >>"$PGDIR/data/postgresql.conf" <<CONF
listen_addresses = '$listen'
unix_socket_directories = '$PGDIR/sock'
ssl = on
ssl_cert_file = '$PGDIR/server.crt'
ssl_key_file = '$PGDIR/server.key'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 60
log_min_messages = warning
CONF
  # quarvel_tls may only connect over TLS, to prove that routes keep TLS end to end.
  cat >"$PGDIR/data/pg_hba.conf" <<CONF
local all all trust
hostnossl all quarvel_tls 127.0.0.1/32 reject
hostnossl all quarvel_tls ::1/128 reject
host all all 127.0.0.1/32 scram-sha-256
host all all ::1/128 scram-sha-256
CONF

  local port started=0
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    rm -f "$PGDIR/server.log"
    if as_server "$PG_BIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/server.log" -o "-p $port" -w \
      -t "$START_SECONDS" start >/dev/null 2>&1; then
      # With two listen addresses the server starts when only one of them
      # binds: if something took 127.0.0.1 at this port meanwhile, the tests
      # would reach that other process instead. Start again on a fresh port.
      if ! grep -q 'could not bind' "$PGDIR/server.log"; then
        started=1
        break
      fi
      as_server "$PG_BIN/pg_ctl" -D "$PGDIR/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
    fi
  done
  ((started)) || die "PostgreSQL did not start: $(tail -5 "$PGDIR/server.log" 2>/dev/null)"

  local password
  password=$(random_secret)
  psql -X -q -h "$PGDIR/sock" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE quarvel LOGIN CREATEDB PASSWORD '$password'" \
    -c "CREATE ROLE quarvel_tls LOGIN PASSWORD '$password'" \
    -c "CREATE ROLE quarvel_admin LOGIN SUPERUSER PASSWORD '$password'" \
    -c "CREATE DATABASE quarvel OWNER quarvel" \
    -c "CREATE TABLESPACE quarvel_space OWNER quarvel LOCATION '$PGDIR/space'" >/dev/null ||
    die "cannot create the test role"
  # Extensions that open connections of their own, for the read-only checks.
  psql -X -q -h "$PGDIR/sock" -p "$port" -U postgres -d quarvel -v ON_ERROR_STOP=1 \
    -c "SET client_min_messages = warning" \
    -c "CREATE EXTENSION dblink" -c "CREATE EXTENSION postgres_fdw" >/dev/null ||
    die "cannot install dblink and postgres_fdw"

  cat >"$PGDIR/env" <<ENV
export QUARVEL_PG_HOST=127.0.0.1
export QUARVEL_PG_PORT=$port
export QUARVEL_PG_USER=quarvel
export QUARVEL_PG_TLS_USER=quarvel_tls
export QUARVEL_PG_PASSWORD=$password
export QUARVEL_PG_DATABASE=quarvel
export QUARVEL_PG_SOCKET_DIR=$PGDIR/sock
export QUARVEL_PG_SUPERUSER=postgres
export QUARVEL_PG_ADMIN_USER=quarvel_admin
export QUARVEL_TEST_CA=$DIR/tls/ca.crt
ENV
  cat "$PGDIR/env"
}

stop() {
  [[ -d $PGDIR ]] || return 0
  if [[ -f $PGDIR/data/postmaster.pid ]]; then
    as_server "$PG_BIN/pg_ctl" -D "$PGDIR/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$PGDIR"
}

"$cmd"
