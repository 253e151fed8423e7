#!/usr/bin/env bash
# Each engine's rules on its real server: literals through the CREATE and
# ALTER scripts, and the table of what each engine's grammar says, walked.
# Starts PostgreSQL 15, MariaDB (utf8mb4, as Debian configures it) and a Secret
# Service on loopback, saves a profile for the databases the page's tests fill,
# and runs them (ui/export/literals.servers.test.ts,
# ui/export/dialectGrammar.servers.test.ts).
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

export QUARVEL_MARIADB_CHARSET=utf8mb4
. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

databases literals walk created altered walk_created walk_altered
export QUARVEL_DIALECT_RULES="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/literals.servers.test.ts ui/export/dialectGrammar.servers.test.ts --reporter=verbose
