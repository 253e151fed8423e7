#!/usr/bin/env bash
# Schemas another tool made, round trip: starts PostgreSQL 15, MariaDB and a
# Secret Service on loopback; Debian's Django runs the migrations of its own
# apps (auth, contenttypes, admin, sessions) and of a small app with a few
# more shapes (tests/fixtures/django) into a database of each engine and an
# SQLite file, then dumps them with pg_dump -s, mariadb-dump --no-data and
# sqlite3 .schema. The page's tests then read each database through
# quarvel-invoke and take it through DBML, the CREATE script, the ALTER script
# from an empty database and the SQL-file import of its dump
# (ui/export/realSchemas.servers.test.ts), and the SQL-file import of the
# migrations' own SQL, as sqlmigrate writes it, and of a hand-written
# PostgreSQL and MariaDB script (tests/fixtures/hand) and their dumps; last, every table of each corpus
# previews and profiles in the data tab.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

. "$SRC/tests/integration/lib/django.sh"
django_project shapes
django() { django_python -m django "$@" -v 0; }

# The corpus database of each engine, two empty ones that the tests fill, one
# that the migrations' own SQL is written on, and one hand-written scripts
# make.
databases corpus created altered stepwise handmade

CORPUS_ENGINE=sqlite CORPUS_FILE="$WORK/makemigrations.db" django makemigrations shapes
CORPUS_ENGINE=postgres django migrate
CORPUS_ENGINE=mysql django migrate
CORPUS_ENGINE=sqlite CORPUS_FILE="$WORK/corpus.db" django migrate

PGPASSWORD=$QUARVEL_PG_PASSWORD pg_dump -s -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" -U "$QUARVEL_PG_USER" \
  corpus >"$WORK/corpus.postgres.sql"
MYSQL_PWD=$QUARVEL_MY_PASSWORD mariadb-dump --no-defaults --skip-ssl --no-data -h "$QUARVEL_MY_HOST" \
  -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" corpus >"$WORK/corpus.mysql.sql"
sqlite3 "$WORK/corpus.db" .schema >"$WORK/corpus.sqlite.sql"

cp "$SRC/tests/fixtures/hand/postgres.sql" "$WORK/handmade.script.sql"
PGPASSWORD=$QUARVEL_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" \
  -U "$QUARVEL_PG_USER" -d handmade -f "$WORK/handmade.script.sql" >/dev/null
PGPASSWORD=$QUARVEL_PG_PASSWORD pg_dump -s -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" -U "$QUARVEL_PG_USER" \
  handmade >"$WORK/handmade.postgres.sql"
cp "$SRC/tests/fixtures/hand/mariadb.sql" "$WORK/handmade.mysql.script.sql"
mariadb --no-defaults -S "$QUARVEL_MY_SOCKET" -u root handmade <"$WORK/handmade.mysql.script.sql"
MYSQL_PWD=$QUARVEL_MY_PASSWORD mariadb-dump --no-defaults --skip-ssl --no-data -h "$QUARVEL_MY_HOST" \
  -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" handmade >"$WORK/handmade.mysql.sql"

# The migrations' own SQL in order, as sqlmigrate writes it: what a user pastes.
for engine in postgres mysql; do
  CORPUS_ENGINE=$engine CORPUS_DB=stepwise django_python "$SRC/tests/fixtures/django/migrations_sql.py" \
    >"$WORK/migrations.$engine.sql"
done

export QUARVEL_REAL_SCHEMAS="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/realSchemas.servers.test.ts --reporter=verbose

# The data tab on the same databases: every table of the corpus previews and
# profiles through the read-only checks of each engine.
for engine in postgres mysql sqlite; do
  schemas='["public"]'
  [[ $engine == mysql ]] && schemas='["corpus"]'
  [[ $engine == sqlite ]] && schemas='["main"]'
  "$BUILD/quarvel-invoke" introspect "{\"profileId\":\"$engine-corpus\",\"schemas\":$schemas}" >"$WORK/$engine.tables.json"
  for table in $("$PYTHON" -c 'import json,sys; print(" ".join(t["name"] for t in json.load(open(sys.argv[1]))["tables"]))' \
    "$WORK/$engine.tables.json"); do
    for command in table_preview column_stats; do
      if ! "$BUILD/quarvel-invoke" "$command" "{\"profileId\":\"$engine-corpus\",\"table\":\"$table\"}" >"$WORK/read.json"; then
        echo "FAIL: $command of $engine $table: $(cat "$WORK/read.json")" >&2
        exit 1
      fi
    done
  done
  echo "ok: every $engine corpus table previews and profiles"
done
