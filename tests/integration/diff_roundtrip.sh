#!/usr/bin/env bash
# ALTER scripts against real engines: starts PostgreSQL 15 and MariaDB on
# loopback, then runs the page's round-trip tests (schema A created, the
# generated A→B script run, the catalog read back and compared with B).
# Arguments: the build directory (unused) and the source directory.
set -euo pipefail
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb

# The tests skip without servers; the variable makes a missing server a failure instead.
QUARVEL_DIFF_REQUIRE_SERVERS=1 npx vitest run ui/diff/roundtrip.test.ts --reporter=verbose
