#!/usr/bin/env bash
# CREATE scripts against real engines: starts PostgreSQL 15 and MariaDB on
# loopback, then runs the page's export tests (each fixture's script run in a
# fresh database and its catalog read back; names after every server keyword).
# Arguments: the build directory (unused) and the source directory.
set -euo pipefail
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb

# The tests skip without servers; the variable makes a missing server a failure instead.
QUARVEL_EXPORT_REQUIRE_SERVERS=1 npx vitest run ui/export/ddl.servers.test.ts --reporter=verbose
