#!/usr/bin/env bash
# Keys named after a renamed table or column: starts PostgreSQL 15, MariaDB
# and a Secret Service on loopback, saves a profile for four databases of each,
# and runs the page's tests (ui/export/renamedKeys.servers.test.ts, and
# renamedIndexes.servers.test.ts, unnamedRefs.servers.test.ts and
# renamedTableKeys.servers.test.ts on databases of their own), which read the
# databases and apply ALTER scripts through quarvel-invoke.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

databases created altered indexes fresh unnamed tablerenamed

export QUARVEL_RENAMED_KEYS="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/renamedKeys.servers.test.ts ui/export/renamedIndexes.servers.test.ts \
  ui/export/unnamedRefs.servers.test.ts ui/export/renamedTableKeys.servers.test.ts --reporter=verbose
