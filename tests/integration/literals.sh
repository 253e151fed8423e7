#!/usr/bin/env bash
# Literals through the CREATE and ALTER scripts: starts PostgreSQL 15, MariaDB
# (utf8mb4, as Debian configures it) and a Secret Service on loopback, saves a
# profile for the databases the page's test fills, and runs it
# (ui/export/literals.servers.test.ts).
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

export QUARVEL_MARIADB_CHARSET=utf8mb4
. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

databases literals created altered
export QUARVEL_LITERALS="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/literals.servers.test.ts --reporter=verbose
