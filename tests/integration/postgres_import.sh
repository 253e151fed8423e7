#!/usr/bin/env bash
# PostgreSQL scripts through the SQL-file import, each against a live read of
# the database it makes: starts PostgreSQL 15 and a Secret Service on
# loopback, saves a profile for the `asread` database and runs
# ui/export/postgresAsRead.servers.test.ts, which runs each script there and
# compares.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres keyring
. "$SRC/tests/integration/lib/profiles.sh"

psql -X -q -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_SOCKET_DIR" -p "$QUARVEL_PG_PORT" -U postgres -d postgres \
  -c "CREATE DATABASE asread OWNER $QUARVEL_PG_USER"
save_profile postgres-asread postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" asread "" "$QUARVEL_PG_PASSWORD" "$QUARVEL_PG_USER"

export QUARVEL_POSTGRES_AS_READ="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/postgresAsRead.servers.test.ts --reporter=verbose
