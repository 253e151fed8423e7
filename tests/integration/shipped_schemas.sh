#!/usr/bin/env bash
# Schemas fourteen projects ship in their Debian 12 packages (MediaWiki, Zabbix,
# Roundcube, PowerDNS, Icinga, Bacula, FreeRADIUS, ejabberd, Gammu, Kamailio,
# Request Tracker, ZoneMinder, phpMyAdmin, Cacti; scripts/fetch_corpus.sh takes
# them from the packages): starts PostgreSQL 15, MariaDB and a Secret Service on
# loopback, loads each project's script for each engine it ships one for with that
# engine's own client (Icinga ships none for SQLite, Bacula's is left out, and
# ZoneMinder, phpMyAdmin and Cacti ship MySQL's alone), and dumps every database with
# pg_dump -s, mariadb-dump --no-data and sqlite3 .schema. The page's tests then take each
# through six steps, the last the project's own script through the SQL-file import
# (ui/export/shippedSchemas.servers.test.ts).
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

# QUARVEL_CORPUS names another corpus directory than third_party/corpus.
export QUARVEL_CORPUS=${QUARVEL_CORPUS:-$SRC/third_party/corpus}
bash scripts/fetch_corpus.sh
CORPUS=$QUARVEL_CORPUS

# MariaDB as Debian configures it: utf8mb4 unless a table says otherwise.
export QUARVEL_MARIADB_CHARSET=utf8mb4
. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

psql_user() {
  PGPASSWORD=$QUARVEL_PG_PASSWORD PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" \
    -U "$QUARVEL_PG_USER" "$@"
}
maria_root() { mariadb --no-defaults -S "$QUARVEL_MY_SOCKET" -u root "$@"; }

# Each project's database on each engine, and two empty ones that the tests fill.
PROJECTS=()
for dir in "$CORPUS"/*/; do PROJECTS+=("$(basename "$dir")"); done
databases "${PROJECTS[@]}" created altered

for project in "${PROJECTS[@]}"; do
  # As the projects' installers do: one transaction on PostgreSQL (MediaWiki's second script opens one
  # of its own and leaves it to the installer to commit).
  if [[ -f $CORPUS/$project/postgres.sql ]]; then psql_user -d "$project" -1 -o /dev/null -f "$CORPUS/$project/postgres.sql"; fi
  maria_root "$project" <"$CORPUS/$project/mysql.sql"
  if [[ -f $CORPUS/$project/sqlite.sql ]]; then sqlite3 -bail "$WORK/$project.db" <"$CORPUS/$project/sqlite.sql"; fi

  if [[ -f $CORPUS/$project/postgres.sql ]]; then
    PGPASSWORD=$QUARVEL_PG_PASSWORD pg_dump -s -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" -U "$QUARVEL_PG_USER" \
      "$project" >"$WORK/$project.postgres.sql"
  fi
  MYSQL_PWD=$QUARVEL_MY_PASSWORD mariadb-dump --no-defaults --skip-ssl --no-data -h "$QUARVEL_MY_HOST" \
    -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" "$project" >"$WORK/$project.mysql.sql"
  if [[ -f $CORPUS/$project/sqlite.sql ]]; then sqlite3 "$WORK/$project.db" .schema >"$WORK/$project.sqlite.sql"; fi
done

export QUARVEL_SHIPPED_SCHEMAS="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/shippedSchemas.servers.test.ts --reporter=verbose
