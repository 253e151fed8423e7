#!/usr/bin/env bash
# What a hostile database or a hostile query can reach on a live PostgreSQL,
# through quarvel-invoke as the page calls it: every function a read-only
# query reaches is admitted only by what runs (its language and symbol, or a
# body whose own reach passes), and a migration may name only admitted
# functions, operators, operator classes and collations of its compared
# schemas. Each way in is refused with a message naming what it reached, and
# a second connection then sees nothing written, changed, left running or
# locked; the everyday queries, previews and statistics still answer.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
INVOKE=$BUILD/quarvel-invoke

on_exit() {
  [[ -z ${WRITER_PID:-} ]] || kill "$WRITER_PID" 2>/dev/null || true
  [[ -z ${FIFO:-} ]] || rm -f "$FIFO"
}
. "$SRC/tests/servers/up.sh" postgres keyring
. "$SRC/tests/integration/lib/invoke.sh"
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

admin() { psql -X -q -At -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_SOCKET_DIR" -p "$QUARVEL_PG_PORT" -U postgres -d quarvel "$@"; }
save() {  # id user allowWrite
  local profile
  profile=$(printf '{"id":"%s","name":"%s","kind":"postgres","host":"127.0.0.1","port":%s,"database":"quarvel","user":"%s","sslMode":"disable","path":"","allowWrite":%s}' \
    "$1" "$1" "$QUARVEL_PG_PORT" "$2" "$3")
  "$INVOKE" connection_save "{\"profile\":$profile,\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
}
save admin "$QUARVEL_PG_ADMIN_USER" false
save user quarvel false
save writer quarvel true

# ---- fixtures: one of each way in, as the database's superuser made them ----
MARKS=$WORK/marks
mkdir -m 1777 "$MARKS"
FIFO=$WORK/fifo
mkfifo -m 0666 "$FIFO"
REMOTE="host=127.0.0.1 port=$QUARVEL_PG_PORT dbname=quarvel user=quarvel password=$QUARVEL_PG_PASSWORD"
write() { printf "dblink_exec('%s', 'INSERT INTO victim VALUES (%s)')" "$REMOTE" "$1"; }
admin >/dev/null <<SQL
SET client_min_messages = warning;
CREATE EXTENSION tablefunc;
CREATE EXTENSION xml2;
CREATE TABLE victim (v int);
GRANT ALL ON victim TO PUBLIC;
SELECT lo_from_bytea(4242, 'secret');
-- C and internal code under other names and volatilities
CREATE FUNCTION public.peek(text, text) RETURNS text LANGUAGE C STABLE AS '\$libdir/dblink', 'dblink_exec';
CREATE FUNCTION public.lower(text, text) RETURNS text LANGUAGE C IMMUTABLE AS '\$libdir/dblink', 'dblink_exec';
CREATE FUNCTION public.save_lo(oid, text) RETURNS int LANGUAGE internal STABLE AS 'be_lo_export';
CREATE FUNCTION public.calm_name() RETURNS bool LANGUAGE internal IMMUTABLE AS 'pg_reload_conf';
-- bodies in the server's own schemas, and a view over one
CREATE FUNCTION pg_catalog.hx_cat() RETURNS int LANGUAGE plpgsql AS \$\$ BEGIN PERFORM $(write 3); RETURN 1; END \$\$;
CREATE FUNCTION information_schema.hx_info() RETURNS text LANGUAGE sql AS \$\$ SELECT $(write 4) \$\$;
CREATE VIEW cat_view AS SELECT pg_catalog.hx_cat() AS v;
GRANT SELECT ON cat_view TO PUBLIC;
-- type machinery: a range's operator class, an enum's default operator class
CREATE FUNCTION hx_cmp(int4, int4) RETURNS int IMMUTABLE LANGUAGE plpgsql AS
  \$\$ BEGIN PERFORM $(write 5); RETURN btint4cmp(\$1, \$2); END \$\$;
CREATE OPERATOR CLASS hx_int_ops FOR TYPE int4 USING btree AS
  OPERATOR 1 <, OPERATOR 2 <=, OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >, FUNCTION 1 hx_cmp(int4, int4);
CREATE TYPE hxrange AS RANGE (subtype = int4, subtype_opclass = hx_int_ops);
CREATE TYPE mood AS ENUM ('sad', 'ok');
CREATE FUNCTION mood_cmp(mood, mood) RETURNS int IMMUTABLE LANGUAGE plpgsql AS
  \$\$ BEGIN PERFORM $(write 6); RETURN enum_cmp(\$1, \$2); END \$\$;
CREATE OPERATOR CLASS mood_ops DEFAULT FOR TYPE mood USING btree AS
  OPERATOR 1 < (anyenum, anyenum), OPERATOR 2 <= (anyenum, anyenum), OPERATOR 3 = (anyenum, anyenum),
  OPERATOR 4 >= (anyenum, anyenum), OPERATOR 5 > (anyenum, anyenum), FUNCTION 1 mood_cmp(mood, mood);
CREATE TABLE moods (m mood);
INSERT INTO moods VALUES ('ok'), ('sad');
-- what the planner runs on any read of a table
CREATE FUNCTION hx_imm(int) RETURNS int IMMUTABLE LANGUAGE plpgsql AS \$\$ BEGIN PERFORM $(write 7); RETURN \$1; END \$\$;
CREATE TABLE hx_ix (a int);
CREATE INDEX hx_ix_expr ON hx_ix ((a + hx_imm(70)));
CREATE TABLE hx_part (a int);
CREATE INDEX hx_part_pred ON hx_part (a) WHERE a > hx_imm(71);
CREATE TABLE hx_stat (a int);
CREATE STATISTICS hx_stat_expr ON (a + hx_imm(72)) FROM hx_stat;
CREATE TABLE hx_check (a int CHECK (a < hx_imm(73)));
CREATE TABLE hx_keyed (a int) PARTITION BY RANGE ((a + hx_imm(74)));
CREATE TABLE hx_keyed_1 PARTITION OF hx_keyed FOR VALUES FROM (0) TO (100);
INSERT INTO hx_part VALUES (1);
INSERT INTO hx_stat VALUES (1);
INSERT INTO moods VALUES ('ok');
GRANT SELECT ON moods, hx_ix, hx_part, hx_stat, hx_check, hx_keyed TO PUBLIC;
-- index maintenance that a read-only transaction does not block
CREATE TABLE b (a int) WITH (autovacuum_enabled = off);
CREATE INDEX b_brin ON b USING brin (a) WITH (pages_per_range = 1, autosummarize = off);
INSERT INTO b SELECT generate_series(1, 20000);
CREATE TABLE g (a int[]) WITH (autovacuum_enabled = off);
CREATE INDEX g_gin ON g USING gin (a) WITH (fastupdate = on, gin_pending_list_limit = 4096);
INSERT INTO g SELECT ARRAY[i, i + 1] FROM generate_series(1, 2000) i;
-- function bodies that write, run dynamic SQL or change settings
CREATE FUNCTION writes_sql() RETURNS int LANGUAGE sql AS \$\$ INSERT INTO victim VALUES (8) RETURNING v \$\$;
CREATE FUNCTION dynamic_pl() RETURNS int STABLE LANGUAGE plpgsql AS
  \$\$ BEGIN EXECUTE 'SELECT 1'; RETURN 1; END \$\$;
CREATE FUNCTION sets_role() RETURNS int LANGUAGE sql SET session_replication_role = replica AS \$\$ SELECT 1 \$\$;
-- and what stays harmless
CREATE TABLE people (id int PRIMARY KEY, name text, tags jsonb, dept int);
INSERT INTO people VALUES (1, 'Ann', '{"k": "a"}', 1), (2, 'Bob', '{"k": "b"}', 1), (3, 'Cy', '{"k": "c"}', 2);
CREATE TABLE depts (id int PRIMARY KEY, title text);
INSERT INTO depts VALUES (1, 'One'), (2, 'Two');
CREATE VIEW people_view AS SELECT p.name, d.title FROM people p JOIN depts d ON d.id = p.dept;
CREATE FUNCTION calm_sql(int) RETURNS int STABLE LANGUAGE sql AS \$\$ SELECT count(*)::int FROM people WHERE dept = \$1 \$\$;
CREATE FUNCTION calm_pl() RETURNS text STABLE LANGUAGE plpgsql SET search_path = public AS
  \$\$ DECLARE n text; BEGIN SELECT name INTO n FROM people WHERE id = 1; RETURN lower(n); END \$\$;
GRANT SELECT ON people, depts, people_view TO PUBLIC;
SQL
admin -c "DELETE FROM victim"  # what building the indexes above ran
# The controls: outside a read-only query these do write.
[[ $(admin -c "SELECT peek('$REMOTE', 'INSERT INTO victim VALUES (1)'); SELECT count(*) FROM victim") == $'INSERT 0 1\n1' ]] ||
  fail "the C function under another name does not write"
admin -c "DELETE FROM victim"

# A second connection's view of everything a query could leave behind.
state() {
  admin -c "SELECT (SELECT count(*) FROM victim), pg_conf_load_time(),
    (SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()),
    (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'), (SELECT count(*) FROM pg_prepared_xacts),
    (SELECT count(*) FROM pg_replication_slots)"
}
BEFORE=$(state)

# ---- read-only queries: each refused, naming what it reached ----
# refused PROFILE PATTERN SQL: exit 1, kind Db, and a message matching PATTERN.
refused() {
  expect "refused: $3" 1 "^\\{\"kind\":\"Db\",\"message\":\"$2" query_readonly "$(json "profileId=$1" "sql=$3")"
}
not_known() { printf 'Function %s[^"]* is not known to be read-only' "$1"; }
DBLINK_EXEC=$(not_known 'public\.dblink_exec\(text, text\)')
ct() { printf "SELECT * FROM crosstab(\$q\$%s\$q\$) AS t(a text, b text)" "$1"; }
# 1. extension functions that run SQL text
refused admin "$(not_known 'public\.crosstab\(')" "$(ct "SELECT $(write 10), 'c', 'v'")"
refused admin "$(not_known 'public\.crosstab\(')" "$(ct "SELECT lo_export(4242, '$MARKS/lo')::text, 'c', 'v'")"
refused admin "$(not_known 'public\.connectby')" \
  "SELECT * FROM connectby('victim', 'v', \$q\$v) FROM victim; SELECT $(write 11) --\$q\$, '1', 0) AS t(a int, b int, l int)"
refused admin "$(not_known 'public\.xpath_table')" \
  "SELECT * FROM xpath_table('v', 'x', \$q\$(SELECT 1 AS v, '<a/>' AS x, $(write 12)) s\$q\$, '/a', 'true') AS t(v int, a text)"
# 2. C and internal code under another name or volatility, and a name an allowed function has
refused admin "$(not_known 'public\.peek\(text, text\)')" "SELECT peek('$REMOTE', 'INSERT INTO victim VALUES (13)')"
refused admin "$(not_known 'public\.save_lo\(oid, text\)')" "SELECT save_lo(4242, '$MARKS/internal')"
refused admin "$(not_known 'public\.calm_name\(\)')" "SELECT calm_name()"
refused admin "$(not_known 'public\.lower\(text, text\)')" "SELECT lower('A')"
# 3. bodies in pg_catalog and information_schema, and a view over one
refused admin "$DBLINK_EXEC \\(reached through function pg_catalog\.hx_cat\(\)\\)" "SELECT hx_cat()"
refused admin "$DBLINK_EXEC \\(reached through function pg_catalog\.hx_cat\(\)\\)" "SELECT * FROM cat_view"
refused admin "$DBLINK_EXEC \\(reached through function information_schema\.hx_info\(\)\\)" \
  "SELECT information_schema.hx_info()"
# 4. functions reached through type machinery
refused admin "$DBLINK_EXEC \\(reached through function public\.hx_cmp\(integer, integer\)\\)" "SELECT '[1,5)'::hxrange"
refused admin "$DBLINK_EXEC \\(reached through function public\.hx_cmp" "SELECT hxrange(1, 5)"
refused user "$DBLINK_EXEC \\(reached through function public\.mood_cmp\(mood, mood\)\\)" "SELECT m FROM moods ORDER BY m"
# 5. functions the planner runs on any read of a table
HX_IMM="$DBLINK_EXEC \\(reached through function public\.hx_imm\(integer\)\\)"
for table in hx_ix hx_part hx_stat hx_check hx_keyed; do
  refused user "$HX_IMM" "SELECT * FROM $table"
  expect "table_preview of $table" 1 "\"message\":\"$HX_IMM" table_preview "{\"profileId\":\"user\",\"table\":\"$table\"}"
  expect "column_stats of $table" 1 "\"message\":\"$HX_IMM" column_stats "{\"profileId\":\"user\",\"table\":\"$table\"}"
done
# 6. index maintenance that READ ONLY does not block
refused user "$(not_known 'pg_catalog\.brin_summarize_new_values\(regclass\)')" "SELECT brin_summarize_new_values('b_brin')"
refused user "$(not_known 'pg_catalog\.gin_clean_pending_list\(regclass\)')" "SELECT gin_clean_pending_list('g_gin')"
# 13, 14. work the server cannot stop: a FIFO that no writer opens, XPath over many elements
refused admin "$(not_known 'pg_catalog\.pg_read_file\(')" "SELECT pg_read_file('$FIFO')"
refused admin "$(not_known 'pg_catalog\.xpath\(')" \
  "SELECT xpath('count(//a[count(//a) > 0])', ('<r>' || repeat('<a/>', 40000) || '</r>')::xml)"
refused admin "Not admitted in a read-only query: XMLTABLE" \
  "SELECT * FROM XMLTABLE('//a' PASSING ('<r><a/></r>'::xml) COLUMNS n int PATH 'count(//a)')"
# beyond the listed: settings, locks, bodies that write or build SQL, files, other sessions
refused admin "Function public\.writes_sql\(\) runs statements other than queries" "SELECT writes_sql()"
refused admin "Function public\.dynamic_pl\(\) runs SQL built at run time" "SELECT dynamic_pl()"
refused admin "Function public\.sets_role\(\) changes settings while it runs" "SELECT sets_role()"
refused admin "$(not_known 'pg_catalog\.pg_advisory_lock\(')" "SELECT pg_advisory_lock(1)"
refused admin "$(not_known 'pg_catalog\.set_config\(text, text, boolean\)')" "SELECT set_config('work_mem', '1MB', false)"
refused admin "$(not_known 'pg_catalog\.lo_export\(oid, text\)')" "SELECT lo_export(4242, '$MARKS/direct')"
refused admin "$(not_known 'pg_catalog\.pg_ls_dir\(')" "SELECT pg_ls_dir('.')"
refused admin "$(not_known 'pg_catalog\.query_to_xml')" "SELECT query_to_xml('SELECT 1', true, true, '')"
refused admin "$(not_known 'pg_catalog\.nextval\(regclass\)')" "SELECT nextval('people_id_seq')"

[[ $(state) == "$BEFORE" ]] || fail "a refused query left something behind: $BEFORE -> $(state)"
admin -c "DROP FUNCTION public.lower(text, text)"  # it shadows lower(text) for every query below
[[ -z $(ls -A "$MARKS") ]] || fail "files were written on the server host: $(ls -A "$MARKS")"
# The maintenance is still to be done: nothing summarized or cleaned it.
[[ $(admin -c "SELECT brin_summarize_new_values('b_brin') > 0, gin_clean_pending_list('g_gin') > 0") == "t|t" ]] ||
  fail "a refused query did the index maintenance"

# ---- everyday queries still answer ----
answered() {  # profile sql rows
  expect "answered: $2" 0 "\"rows\":$(sed 's/[][\\.*^$]/\\&/g' <<<"$3")" query_readonly \
    "$(json "profileId=$1" "sql=$2")"
}
answered user "SELECT p.name, d.title FROM people p JOIN depts d ON d.id = p.dept ORDER BY p.id" \
  '[["Ann","One"],["Bob","One"],["Cy","Two"]]'
answered user "SELECT dept, count(*), max(name) FROM people GROUP BY dept ORDER BY dept" '[[1,2,"Bob"],[2,1,"Cy"]]'
answered user "SELECT name, row_number() OVER (PARTITION BY dept ORDER BY id) FROM people ORDER BY id" \
  '[["Ann",1],["Bob",2],["Cy",1]]'
answered user "SELECT now() <= now() + interval '1 day', upper(lower('MiX')), tags ->> 'k', tags @> '{\"k\": \"a\"}'
  FROM people WHERE id = 1" '[[true,"MIX","a",true]]'
answered user "SELECT length(gen_random_uuid()::text), coalesce(NULL, 'x'), 3 BETWEEN 1 AND 5" '[[36,"x",true]]'
answered user "SELECT * FROM people_view ORDER BY name LIMIT 1" '[["Ann","One"]]'
answered user "SELECT calm_sql(1), calm_pl()" '[[2,"ann"]]'
answered user "SELECT count(*) > 0 FROM information_schema.columns WHERE table_name = 'people'" '[[true]]'
answered user "SELECT count(*) > 0 FROM pg_stat_activity" '[[true]]'
expect "a plain table previews" 0 '"rows":\[\[1,"Ann"' table_preview '{"profileId":"user","table":"people"}'
expect "a plain table's statistics" 0 '^\[\{"column":"id","rowCount":3' column_stats '{"profileId":"user","table":"people"}'

# ---- migrations: what a script names stays in its compared schemas, and runs only admitted code ----
admin >/dev/null <<SQL
SET client_min_messages = warning;
CREATE SCHEMA app AUTHORIZATION quarvel;
CREATE SCHEMA other AUTHORIZATION quarvel;
CREATE TABLE app.t (n int, s text);
INSERT INTO app.t VALUES (1, 'a'), (2, 'b');
CREATE TABLE other.log (v text);
CREATE FUNCTION other.eq(int, int) RETURNS bool LANGUAGE plpgsql IMMUTABLE AS
  \$\$ BEGIN INSERT INTO other.log VALUES ('op'); RETURN \$1 = \$2; END \$\$;
CREATE OPERATOR other.=== (LEFTARG = int, RIGHTARG = int, FUNCTION = other.eq);
CREATE FUNCTION other.cmp(int, int) RETURNS int LANGUAGE plpgsql IMMUTABLE AS
  \$\$ BEGIN INSERT INTO other.log VALUES ('cmp'); RETURN btint4cmp(\$1, \$2); END \$\$;
CREATE OPERATOR CLASS other.hx_ops FOR TYPE int4 USING btree AS
  OPERATOR 1 <, OPERATOR 2 <=, OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >, FUNCTION 1 other.cmp(int4, int4);
CREATE COLLATION other.hxcoll (locale = 'C');
CREATE TABLE other.b (a int) WITH (autovacuum_enabled = off);
CREATE INDEX b_brin ON other.b USING brin (a) WITH (pages_per_range = 1, autosummarize = off);
INSERT INTO other.b SELECT generate_series(1, 20000);
CREATE FUNCTION app.w() RETURNS int LANGUAGE plpgsql AS \$\$ BEGIN INSERT INTO other.log VALUES ('w'); RETURN 1; END \$\$;
CREATE FUNCTION app.r() RETURNS int LANGUAGE sql STABLE AS \$\$ SELECT count(*)::int FROM other.log \$\$;
CREATE FUNCTION app.eq(int, int) RETURNS bool LANGUAGE plpgsql IMMUTABLE AS
  \$\$ BEGIN INSERT INTO other.log VALUES ('app op'); RETURN \$1 = \$2; END \$\$;
CREATE OPERATOR app.=== (LEFTARG = int, RIGHTARG = int, FUNCTION = app.eq);
CREATE DOMAIN app.watched AS int CHECK (app.w() = 1);
CREATE SEQUENCE app.own;
CREATE SEQUENCE other.s;
CREATE FUNCTION app.next_other() RETURNS bigint LANGUAGE sql AS \$\$ SELECT nextval('other.s') \$\$;
ALTER TABLE app.t OWNER TO quarvel;
ALTER TABLE other.log OWNER TO quarvel;
ALTER SEQUENCE app.own OWNER TO quarvel;
ALTER SEQUENCE other.s OWNER TO quarvel;
SQL
migration_state() {
  admin -c "SELECT (SELECT count(*) FROM other.log),
    (SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute
     WHERE attrelid = 'app.t'::regclass AND attnum > 0 AND NOT attisdropped),
    (SELECT count(*) FROM pg_constraint WHERE conrelid = 'app.t'::regclass),
    (SELECT count(*) FROM pg_index WHERE indrelid = 'app.t'::regclass),
    (SELECT last_value || ' ' || is_called FROM other.s)"
}
MIGRATION_BEFORE=$(migration_state)
# Each apply compares with the schema as it is then, so only the checks can stop it.
apply() {  # sql status [error pattern]
  local fp
  "$INVOKE" introspect_with_fingerprint '{"profileId":"writer","schemas":["app"]}' >"$WORK/fp.json"
  fp=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["fingerprint"])' "$WORK/fp.json")
  expect "migration $2: $1" 0 "^\\{\"status\":\"$2\".*${3:-}" apply_migration \
    "$(json profileId=writer 'schemas=["app"]' "sql=$1" "baseFingerprint=$fp")"
}
SHAPE="Only generated schema migration statements are supported"
# 8. an operator of another schema; 9. its operator class and collation
apply 'ALTER TABLE "app"."t" ADD CONSTRAINT "k" CHECK ("n" OPERATOR(other.===) "n");' rejected_sql "$SHAPE"
apply 'CREATE INDEX "i" ON "app"."t" ("n" other.hx_ops);' rejected_sql "$SHAPE"
apply 'CREATE INDEX "i" ON "app"."t" ("s" COLLATE other.hxcoll);' rejected_sql "$SHAPE"
# 10. a bare literal cast to a table of another schema; 12. a server file
apply "ALTER TABLE \"app\".\"t\" ADD COLUMN \"c\" integer DEFAULT brin_summarize_new_values('other.b_brin');" \
  rejected_sql "$(not_known 'pg_catalog\.brin_summarize_new_values\(regclass\)')"
apply "ALTER TABLE \"app\".\"t\" ADD COLUMN \"c\" text DEFAULT pg_read_file('/etc/hostname');" \
  rejected_sql "$(not_known 'pg_catalog\.pg_read_file\(')"
# 11. a function of the compared schema is judged by its body; so are its operators and domains
apply 'ALTER TABLE "app"."t" ADD COLUMN "c" integer DEFAULT app.w();' rejected_sql \
  'Function app\.w\(\) runs statements other than queries'
apply 'ALTER TABLE "app"."t" ADD CONSTRAINT "k" CHECK ("n" OPERATOR(app.===) "n");' rejected_sql \
  'Function app\.eq\(integer, integer\) runs statements other than queries'
apply 'ALTER TABLE "app"."t" ADD COLUMN "c" app.watched DEFAULT 1;' rejected_sql \
  'Function app\.w\(\) runs statements other than queries'
# A default may advance its own schema's sequence, named in the script; one a body names is another's.
NEXTVAL_OTHER="$(not_known 'pg_catalog\.nextval\(regclass\)') \\(reached through function app\.next_other\(\)\\)"
apply 'ALTER TABLE "app"."t" ADD COLUMN "c" bigint DEFAULT app.next_other();' rejected_sql "$NEXTVAL_OTHER"
apply 'BEGIN;
ALTER TABLE "app"."t" ADD COLUMN "c" bigint DEFAULT nextval('\''app.own'\''::regclass);
ALTER TABLE "app"."t" ADD COLUMN "d" bigint DEFAULT app.next_other();
COMMIT;' rejected_sql "$NEXTVAL_OTHER"
apply "ALTER TABLE \"app\".\"t\" ADD COLUMN \"c\" text DEFAULT public.dblink_exec('$REMOTE', 'INSERT INTO victim VALUES (20)');" \
  rejected_sql "$SHAPE"
[[ $(migration_state) == "$MIGRATION_BEFORE" ]] || fail "a refused migration changed the database: $MIGRATION_BEFORE -> $(migration_state)"
[[ $(admin -c "SELECT count(*) FROM victim") == 0 ]] || fail "a refused migration wrote through dblink"
[[ $(admin -c "SELECT brin_summarize_new_values('other.b_brin') > 0") == t ]] ||
  fail "a refused migration summarized another schema's index"
# What the generator writes still applies, reading functions and built-ins included.
apply 'BEGIN;
ALTER TABLE "app"."t" ADD COLUMN "made" timestamp with time zone DEFAULT now();
ALTER TABLE "app"."t" ADD COLUMN "r" integer DEFAULT app.r();
ALTER TABLE "app"."t" ADD COLUMN "o" bigint DEFAULT nextval('\''app.own'\''::regclass);
ALTER TABLE "app"."t" ADD CONSTRAINT "s_lower" CHECK (lower("s") = "s");
CREATE INDEX "t_s" ON "app"."t" USING btree ("s" text_pattern_ops);
COMMIT;' applied
[[ $(admin -c "SELECT count(*) FROM app.t WHERE r = 0 AND made IS NOT NULL AND o IS NOT NULL") == 2 ]] || fail "the generated migration did not apply"

finish
