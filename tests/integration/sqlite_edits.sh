#!/usr/bin/env bash
# Edits of real SQLite schemas through apply_migration: Debian's Django runs
# the migrations of its own apps and of a small app (tests/fixtures/django)
# into an SQLite file, and sqlite3 loads the SQLite scripts MediaWiki,
# PowerDNS, Roundcube, Zabbix and Gammu ship (scripts/fetch_corpus.sh); each database gets an allowWrite
# profile, and the page's test edits, applies and reads each back
# (ui/export/sqliteEdits.servers.test.ts). A script with views and triggers is
# loaded too, whose import must list what a read of its database lists
# (ui/export/sqliteScript.servers.test.ts). SQLite needs no server.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

export QUARVEL_CORPUS=${QUARVEL_CORPUS:-$SRC/third_party/corpus}
bash scripts/fetch_corpus.sh

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

. "$SRC/tests/integration/lib/django.sh"
django_project shapes
CORPUS_ENGINE=sqlite CORPUS_FILE="$WORK/makemigrations.db" django_python -m django makemigrations shapes -v 0
CORPUS_ENGINE=sqlite CORPUS_FILE="$WORK/django.db" django_python -m django migrate -v 0
for project in mediawiki powerdns roundcube zabbix gammu; do sqlite3 -bail "$WORK/$project.db" <"$QUARVEL_CORPUS/$project/sqlite.sql"; done
sqlite3 -bail "$WORK/keys.db" "CREATE TABLE wide (k bigint PRIMARY KEY, v text); CREATE TABLE sized (k int(11) NOT NULL, v text, PRIMARY KEY (k));
CREATE TABLE plain (id integer PRIMARY KEY, v text);
CREATE TABLE copied (a text);"
# Clauses the document has no place for, which a rebuild keeps.
sqlite3 -bail "$WORK/clauses.db" "CREATE TABLE items (
  id integer PRIMARY KEY AUTOINCREMENT,
  name text NOT NULL COLLATE NOCASE,
  code text CHECK (length(code) <= 8),
  qty integer NOT NULL DEFAULT (abs(-3)) CHECK (qty >= 0),
  price real,
  total real GENERATED ALWAYS AS (qty * price) VIRTUAL,
  taxed real AS (round(price * 1.2, 2)) STORED,
  CONSTRAINT price_positive CHECK (price > 0),
  CHECK (\"code\" <> name)
);
CREATE UNIQUE INDEX items_code ON items (code) WHERE code IS NOT NULL;
CREATE TABLE item_log (item integer);
CREATE TRIGGER Items_Logged AFTER INSERT ON Items BEGIN INSERT INTO item_log VALUES (new.id); END;
CREATE TABLE pairs (k text NOT NULL PRIMARY KEY, v integer CHECK (v > 0), w text) WITHOUT ROWID, STRICT;
CREATE TABLE loose (id integer PRIMARY KEY, a integer COLLATE RTRIM, b integer, CHECK (a < b)) STRICT;
CREATE TABLE moods (id integer PRIMARY KEY, m text CHECK (m IN ('sad', 'happy')));"

# Views and triggers that read the tables a rebuild replaces, or a column dropped in place.
sqlite3 -bail "$WORK/views.db" "CREATE TABLE goods (id integer PRIMARY KEY, code text NOT NULL, price integer, note text);
CREATE TABLE goods_log (item integer, code text);
CREATE VIEW goods_codes AS SELECT id, code, price FROM goods WHERE price > 0;
CREATE VIEW cheap_codes AS SELECT code FROM main.goods_codes WHERE price < 10;
CREATE VIEW \"Logged Goods\" AS SELECT l.code AS logged, g.Code AS now, g.price FROM goods_log AS l JOIN goods g ON g.id = l.item;
CREATE TRIGGER goods_added AFTER INSERT ON Goods BEGIN INSERT INTO goods_log (item, code) VALUES (new.id, new.code); END;
CREATE TRIGGER goods_priced BEFORE UPDATE OF price ON goods WHEN new.price < 0 BEGIN SELECT RAISE(ABORT, 'negative price'); END;
CREATE TRIGGER log_noted AFTER INSERT ON goods_log BEGIN
  UPDATE goods SET note = 'logged ' || code WHERE id = new.item; -- the code as it was
END;
CREATE TABLE tags (id integer PRIMARY KEY, label text, hits integer);
CREATE VIEW tag_labels AS SELECT label FROM tags;
CREATE VIEW tag_hits AS SELECT id, hits FROM tags;
CREATE TRIGGER tags_hit AFTER UPDATE OF hits ON tags BEGIN UPDATE tags SET label = upper(label) WHERE id = new.id; END;
CREATE TRIGGER tags_counted AFTER INSERT ON tags BEGIN UPDATE tags SET hits = 0 WHERE id = new.id; END;"

sqlite3 -bail "$WORK/script.db" <ui/import/fixtures/views-triggers.sqlite.sql

# schemas.db is made by the test, from its document's CREATE script.
for database in django mediawiki powerdns roundcube zabbix gammu keys clauses views script schemas; do
  profile=$(printf '{"id":"sqlite-%s","name":"sqlite-%s","kind":"sqlite","host":"","port":0,"database":"","user":"","sslMode":"disable","path":"%s","allowWrite":true,"environment":"dev"}' \
    "$database" "$database" "$WORK/$database.db")
  "$BUILD/quarvel-invoke" connection_save "{\"profile\":$profile}" >/dev/null
done

export QUARVEL_SQLITE_EDITS="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/sqliteEdits.servers.test.ts ui/export/sqliteScript.servers.test.ts --reporter=verbose
