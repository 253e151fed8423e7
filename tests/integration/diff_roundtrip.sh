#!/usr/bin/env bash
# ALTER scripts against real engines: starts PostgreSQL 15, MariaDB and a
# Secret Service on loopback, then runs the page's round-trip tests (schema A
# created, the generated A→B script run, the catalog read back and compared
# with B), and the checks' read back through the core (a document's script
# applied by apply_migration, the database read by the core's reader, which
# must compare as the document; PostgreSQL's checks also from Bacula's and
# Gammu's shipped schemas, which scripts/fetch_corpus.sh takes from the packages),
# and unique keys of every form made, dropped and changed by the scripts.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

export QUARVEL_CORPUS=${QUARVEL_CORPUS:-$SRC/third_party/corpus}
bash scripts/fetch_corpus.sh

. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

# The tests skip without servers; the variable makes a missing server a failure instead.
QUARVEL_DIFF_REQUIRE_SERVERS=1 npx vitest run ui/diff/roundtrip.test.ts --reporter=verbose

databases readback uniquekeys
QUARVEL_CHECKS_READ_BACK="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke" \
  npx vitest run ui/export/checksReadBack.servers.test.ts ui/export/uniqueKeys.servers.test.ts --reporter=verbose
