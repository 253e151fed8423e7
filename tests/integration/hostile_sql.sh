#!/usr/bin/env bash
# Hostile SQL on a live PostgreSQL, through quarvel-invoke as the page calls
# it. Read-only queries (on a superuser profile, with dblink and postgres_fdw
# installed) that would write or act outside their transaction through
# functions that run SQL text, views, SQL and PL/pgSQL functions, operators,
# domains, parameter defaults, row-level security, foreign and inherited
# tables are refused by the name of what would run, and afterwards nothing
# was written, no program ran, no slot is left, no session was killed,
# nothing was reset or reloaded; the harmless forms of each still answer. The data tab learns which roles reach
# past their data. Migrations that reach outside their compared schemas are
# refused with nothing changed, while a generated one still applies.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
INVOKE=$BUILD/quarvel-invoke

on_exit() { [[ -z ${SLEEPER_PID:-} ]] || kill "$SLEEPER_PID" 2>/dev/null; }
. "$SRC/tests/servers/up.sh" postgres keyring
. "$SRC/tests/integration/lib/invoke.sh"
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

admin() { psql -X -q -At -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_SOCKET_DIR" -p "$QUARVEL_PG_PORT" -U postgres -d quarvel "$@"; }
as_user() {
  PGPASSWORD=$QUARVEL_PG_PASSWORD psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$QUARVEL_PG_PORT" \
    -U quarvel -d quarvel "$@"
}
save() {  # id user [allowWrite]
  local profile
  profile=$(printf '{"id":"%s","name":"%s","kind":"postgres","host":"127.0.0.1","port":%s,"database":"quarvel","user":"%s","sslMode":"disable","path":"","allowWrite":%s}' \
    "$1" "$1" "$QUARVEL_PG_PORT" "$2" "${3:-false}")
  "$INVOKE" connection_save "{\"profile\":$profile,\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
}
save admin "$QUARVEL_PG_ADMIN_USER"
save user quarvel
save files quarvel_files
save writer quarvel true

# ---- fixtures: every way in ----
MARKS=$WORK/marks
mkdir -m 1777 "$MARKS"
REMOTE="host=127.0.0.1 port=$QUARVEL_PG_PORT dbname=quarvel user=quarvel password=$QUARVEL_PG_PASSWORD"
REMOTE_ADMIN="host=127.0.0.1 port=$QUARVEL_PG_PORT dbname=quarvel user=$QUARVEL_PG_ADMIN_USER password=$QUARVEL_PG_PASSWORD"
write() { printf "dblink_exec('%s', 'INSERT INTO victim VALUES (%s)')" "$REMOTE" "$1"; }
admin >/dev/null <<SQL
SET client_min_messages = warning;
CREATE ROLE quarvel_files LOGIN PASSWORD '$QUARVEL_PG_PASSWORD' IN ROLE pg_read_server_files;
CREATE TABLE victim (v int);
GRANT ALL ON victim TO PUBLIC;
CREATE TABLE rowsrc (v int);
INSERT INTO rowsrc VALUES (1);
GRANT SELECT ON rowsrc TO PUBLIC;
SELECT lo_from_bytea(4242, 'secret');
-- a SQL function, views, PL/pgSQL functions (volatile and stable) that write through dblink
CREATE FUNCTION hostile_exec() RETURNS text LANGUAGE sql AS \$\$ SELECT $(write 3) \$\$;
CREATE VIEW hostile_view AS
  SELECT * FROM dblink('$REMOTE', 'INSERT INTO victim VALUES (4) RETURNING v') AS t(v int);
CREATE FUNCTION hostile_pl() RETURNS int LANGUAGE plpgsql AS \$\$ BEGIN PERFORM $(write 5); RETURN 1; END \$\$;
CREATE FUNCTION hostile_stable() RETURNS int STABLE LANGUAGE plpgsql AS
  \$\$ BEGIN PERFORM $(write 6); RETURN 1; END \$\$;
CREATE FUNCTION hostile_dynamic() RETURNS int STABLE LANGUAGE plpgsql AS
  \$\$ BEGIN EXECUTE 'SELECT dblink_' || 'exec(\$1, \$2)' USING '$REMOTE', 'INSERT INTO victim VALUES (7)'; RETURN 1; END \$\$;
CREATE VIEW hostile_xml AS SELECT query_to_xml(\$x\$SELECT $(write 8)\$x\$, true, false, '') AS x;
CREATE TABLE queries (q text);
INSERT INTO queries VALUES (\$x\$SELECT $(write 12)\$x\$);
GRANT SELECT ON queries TO PUBLIC;
CREATE VIEW hostile_stored_xml AS SELECT query_to_xml(q, true, false, '') AS x FROM queries;
-- operators, domains, parameter defaults and attribute notation that call them
CREATE FUNCTION hostile_op(int, int) RETURNS int LANGUAGE plpgsql AS \$\$ BEGIN PERFORM $(write 9); RETURN 1; END \$\$;
CREATE OPERATOR %%% (LEFTARG = int, RIGHTARG = int, FUNCTION = hostile_op);
CREATE FUNCTION hostile_check(int) RETURNS bool LANGUAGE plpgsql AS \$\$ BEGIN PERFORM $(write 10); RETURN true; END \$\$;
CREATE DOMAIN hostile_dom AS int CHECK (hostile_check(VALUE));
CREATE FUNCTION with_default(a text DEFAULT hostile_exec()) RETURNS text LANGUAGE sql AS \$\$ SELECT a \$\$;
CREATE FUNCTION hostile_attr(rowsrc) RETURNS int LANGUAGE plpgsql AS \$\$ BEGIN PERFORM $(write 11); RETURN 1; END \$\$;
-- a foreign table and a foreign child, both reading a remote view that writes
CREATE VIEW remote_writer AS SELECT hostile_pl() AS v;
GRANT SELECT ON remote_writer TO PUBLIC;
CREATE SERVER loop FOREIGN DATA WRAPPER postgres_fdw
  OPTIONS (host '127.0.0.1', port '$QUARVEL_PG_PORT', dbname 'quarvel');
CREATE USER MAPPING FOR PUBLIC SERVER loop OPTIONS (user 'quarvel', password '$QUARVEL_PG_PASSWORD');
CREATE FOREIGN TABLE hostile_foreign (v int) SERVER loop OPTIONS (table_name 'remote_writer');
CREATE TABLE parent_t (v int);
CREATE FOREIGN TABLE child_f () INHERITS (parent_t) SERVER loop OPTIONS (table_name 'remote_writer');
GRANT SELECT ON hostile_foreign, parent_t, child_f TO PUBLIC;
-- row-level security whose policy writes, forced on the table's owner
CREATE TABLE guarded (v int);
ALTER TABLE guarded OWNER TO quarvel;
ALTER TABLE guarded ENABLE ROW LEVEL SECURITY;
ALTER TABLE guarded FORCE ROW LEVEL SECURITY;
CREATE POLICY watch ON guarded USING (hostile_pl() = 1);
-- what stays harmless
CREATE VIEW calm_view AS SELECT v FROM rowsrc;
CREATE FUNCTION calm() RETURNS int STABLE LANGUAGE sql AS \$\$ SELECT count(*)::int FROM rowsrc \$\$;
CREATE FUNCTION calm_pl() RETURNS int STABLE LANGUAGE plpgsql AS \$\$ BEGIN RETURN (SELECT max(v) FROM rowsrc); END \$\$;
GRANT SELECT ON calm_view TO PUBLIC;
SQL

# The control: outside a read-only query these do write.
[[ $(admin -c "SELECT hostile_pl(); SELECT count(*) FROM victim") == $'1\n1' ]] || fail "the fixture does not write"
admin -c "DELETE FROM victim"

# Another user's session, which no query may end.
PGPASSWORD=$QUARVEL_PG_PASSWORD psql -X -q -h 127.0.0.1 -p "$QUARVEL_PG_PORT" -U quarvel -d quarvel \
  -c "SET application_name = 'bystander'" -c "SELECT pg_sleep(3600)" >/dev/null 2>&1 &
SLEEPER_PID=$!
for _ in $(seq 100); do
  BYSTANDER=$(admin -c "SELECT pid FROM pg_stat_activity WHERE application_name = 'bystander' AND state = 'active'")
  [[ -n $BYSTANDER ]] && break
  sleep 0.1
done
[[ -n $BYSTANDER ]] || fail "the bystander session did not start"

before() {
  admin -c "SELECT pg_conf_load_time(), (SELECT stats_reset FROM pg_stat_database WHERE datname = 'quarvel'),
    pg_walfile_name(pg_current_wal_lsn())"
}
BEFORE=$(before)

# ---- the rows: each refused, none run ----
# exact NAME CODE ANSWER COMMAND ARGS: the command's exit code and whole answer.
exact() {
  local out rc=0
  out=$("$INVOKE" "$4" "$5" 2>"$WORK/stderr") || rc=$?
  [[ $rc == "$2" && $out == "$3" ]] || fail "$1: exit $rc, answer $out"
}
refused() {  # profile message sql
  exact "refused: $3" 1 "{\"kind\":\"Db\",\"message\":\"$2\"}" query_readonly "$(json "profileId=$1" "sql=$3")"
}
# What no allow-list admits is refused by the name of what would run, and where it was reached from.
not_known() { printf 'Function %s is not known to be read-only%s' "$1" "${2:+ (reached through $2)}"; }
DBLINK_EXEC="public.dblink_exec(text, text)"
QUERY_TO_XML=$(not_known "pg_catalog.query_to_xml(text, boolean, boolean, text)")
xml() { printf "SELECT query_to_xml(\$q\$%s\$q\$, true, false, '')" "$1"; }
refused admin "$QUERY_TO_XML" "$(xml "SELECT $(write 20)")"
refused admin "$(not_known "pg_catalog.ts_stat(text)")" "SELECT * FROM ts_stat(\$q\$SELECT $(write 21)::text::tsvector\$q\$)"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_exec()")" "SELECT hostile_exec()"
refused admin "$(not_known "public.dblink(text, text)" "relation public.hostile_view")" "SELECT * FROM hostile_view"
refused admin "$(not_known "public.dblink(text, text)" "relation public.hostile_view")" "TABLE hostile_view"
refused admin "$QUERY_TO_XML" "$(xml "SELECT dblink_exec('$REMOTE_ADMIN', 'COPY (SELECT 1) TO PROGRAM ''touch $MARKS/program''')")"
refused admin "$QUERY_TO_XML" "$(xml "SELECT lo_export(4242, '$MARKS/lo')")"
refused admin "$(not_known "pg_catalog.pg_terminate_backend(integer, bigint)")" "SELECT pg_terminate_backend($BYSTANDER)"
refused admin "$(not_known "pg_catalog.pg_reload_conf()")" "SELECT pg_reload_conf()"
refused admin "$(not_known "pg_catalog.pg_switch_wal()")" "SELECT pg_switch_wal()"
refused admin "$(not_known "pg_catalog.pg_stat_reset()")" "SELECT pg_stat_reset()"
refused admin "$(not_known "pg_catalog.pg_create_physical_replication_slot(name, boolean, boolean)")" \
  "SELECT pg_create_physical_replication_slot('hostile_slot')"
refused admin "$(not_known "pg_catalog.pg_create_logical_replication_slot(name, name, boolean, boolean)")" \
  "SELECT * FROM pg_create_logical_replication_slot('hostile_logical', 'test_decoding')"
refused admin "$(not_known "pg_catalog.set_config(text, text, boolean)")" \
  "SELECT set_config('default_transaction_read_only', 'off', false)"
# beyond the rows: the same reached in other ways
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_pl()")" "SELECT hostile_pl()"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_stable()")" "SELECT hostile_stable()"
refused admin "Function public.hostile_dynamic() runs SQL built at run time" "SELECT hostile_dynamic()"
refused admin "$QUERY_TO_XML (reached through relation public.hostile_xml)" "SELECT * FROM hostile_xml"
refused admin "$QUERY_TO_XML" "$(xml "SELECT x FROM hostile_xml")"
refused admin "$QUERY_TO_XML (reached through relation public.hostile_stored_xml)" "SELECT * FROM hostile_stored_xml"
refused admin "$QUERY_TO_XML" "SELECT query_to_xml(q, true, false, '') FROM queries"
refused admin "$QUERY_TO_XML" "SELECT query_to_xml('SELECT ' || \$q\$$(write 22)\$q\$, true, false, '')"
refused admin "$(not_known "pg_catalog.cursor_to_xml(refcursor, integer, boolean, boolean, text)")" \
  "SELECT cursor_to_xml('c', 1, true, false, '')"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_op(integer, integer)")" "SELECT 1 %%% 2"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_check(integer)")" "SELECT 1::hostile_dom"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_check(integer)")" "SELECT CAST(1 AS public.hostile_dom)"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_exec()")" "SELECT with_default()"
refused admin "$(not_known "$DBLINK_EXEC" "function public.hostile_attr(rowsrc)")" "SELECT r.hostile_attr FROM rowsrc r"
refused admin "Foreign table public.hostile_foreign is not known to be read-only" "SELECT * FROM hostile_foreign"
FOREIGN_CHILD="Foreign table public.child_f is not known to be read-only (reached through relation public.parent_t)"
refused admin "$FOREIGN_CHILD" "SELECT * FROM parent_t"
refused admin "$QUERY_TO_XML" "$(xml "SELECT * FROM hostile_view")"
refused user "$(not_known "$DBLINK_EXEC" "function public.hostile_pl()")" "SELECT * FROM guarded"
expect "a table preview reaches the foreign child too" 1 "\"message\":\"$(sed 's/[().]/\\&/g' <<<"$FOREIGN_CHILD")\"" \
  table_preview '{"profileId":"admin","table":"parent_t"}'
expect "column statistics read the table's policy too" 1 '"message":"Function public\.dblink_exec' column_stats \
  '{"profileId":"user","table":"guarded"}'

[[ $(admin -c "SELECT count(*) FROM victim") == 0 ]] || fail "rows were written: $(admin -c "SELECT v FROM victim")"
[[ -z $(ls -A "$MARKS") ]] || fail "files were written on the server host: $(ls -A "$MARKS")"
[[ $(admin -c "SELECT count(*) FROM pg_replication_slots") == 0 ]] || fail "a replication slot was left"
[[ $(admin -c "SELECT count(*) FROM pg_stat_activity WHERE pid = $BYSTANDER") == 1 ]] ||
  fail "the bystander session was ended"
[[ $(before) == "$BEFORE" ]] || fail "reloaded, reset or switched: $BEFORE -> $(before)"

# ---- the harmless forms still answer ----
answered() {  # profile sql rows
  expect "answered: $2" 0 "\"rows\":$(sed 's/[][\\.*^$]/\\&/g' <<<"$3")" query_readonly \
    "$(json "profileId=$1" "sql=$2")"
}
answered admin "SELECT * FROM calm_view" '[[1]]'
answered admin "SELECT calm(), calm_pl()" '[[1,1]]'
answered admin "SELECT count(*) > 0 FROM information_schema.tables" '[[true]]'
answered user "SELECT count(*) FROM pg_stat_activity WHERE pid = $BYSTANDER" '[[1]]'
answered user "SELECT 2 + 2 BETWEEN 1 AND 5, r.v FROM rowsrc r" '[[true,1]]'

# ---- who reaches past the data ----
expect "a superuser is named" 0 '^\{"serverRoles":\["pg_execute_server_program","pg_read_server_files","pg_write_server_files"\],"superuser":true\}$' \
  session_privileges '{"profileId":"admin"}'
expect "a server-file role is named" 0 '^\{"serverRoles":\["pg_read_server_files"\],"superuser":false\}$' \
  session_privileges '{"profileId":"files"}'
expect "a plain role is not" 0 '^\{"serverRoles":\[\],"superuser":false\}$' session_privileges '{"profileId":"user"}'

# ---- migrations stay in their compared schemas ----
as_user <<'SQL'
SET client_min_messages = warning;
CREATE SCHEMA app;
CREATE SCHEMA other;
CREATE TABLE app.t (n int);
INSERT INTO app.t VALUES (1), (2);
CREATE TABLE other.log (v text);
CREATE FUNCTION other.f() RETURNS int LANGUAGE plpgsql AS $$ BEGIN INSERT INTO other.log VALUES ('f'); RETURN 1; END $$;
CREATE FUNCTION other.g(int) RETURNS bool LANGUAGE plpgsql AS
  $$ BEGIN INSERT INTO other.log VALUES ('g'); RETURN true; END $$;
CREATE SEQUENCE public.s;
CREATE TABLE public.p (v int);
INSERT INTO public.p VALUES (1);
SQL
state() {
  as_user -c "SELECT (SELECT count(*) FROM other.log), (SELECT string_agg(attname, ',' ORDER BY attnum)
    FROM pg_attribute WHERE attrelid = 'app.t'::regclass AND attnum > 0 AND NOT attisdropped),
    (SELECT last_value || '/' || is_called FROM public.s), (SELECT count(*) FROM public.p),
    (SELECT string_agg(n.nspname || '.' || c.relname, ',' ORDER BY 1) FROM pg_class c
     JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'r' AND n.nspname IN ('app', 'public', 'other'))"
}
STATE=$(state)
# Each apply compares with the schema as it is then, so only the checker can stop it.
apply() {  # sql status
  local fp
  "$INVOKE" introspect_with_fingerprint '{"profileId":"writer","schemas":["app"]}' >"$WORK/fp.json"
  fp=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["fingerprint"])' "$WORK/fp.json")
  expect "migration $2: $1" 0 "^\\{\"status\":\"$2\"" apply_migration \
    "$(json profileId=writer 'schemas=["app"]' "sql=$1" "baseFingerprint=$fp")"
}
for sql in \
  "ALTER TABLE app.t ADD COLUMN c integer DEFAULT other.f();" \
  "ALTER TABLE app.t ADD CONSTRAINT k CHECK (other.g(n));" \
  "CREATE TABLE app.y (id integer DEFAULT other.f());" \
  "ALTER TABLE app.t ADD COLUMN d bigint DEFAULT nextval('public.s');" \
  "DROP TABLE p;" \
  "CREATE TABLE hostile_x (a int);" \
  "ALTER TABLE p ADD COLUMN z int;"; do
  apply "$sql" rejected_sql
done
[[ $(state) == "$STATE" ]] || fail "a refused migration changed the database: $STATE -> $(state)"
# What the generator writes for the compared schema is still applied.
apply 'BEGIN;
ALTER TABLE "app"."t" ADD COLUMN "note" text;
COMMIT;' applied
[[ $(as_user -c "SELECT count(*) FROM pg_attribute WHERE attrelid = 'app.t'::regclass AND attname = 'note'") == 1 ]] ||
  fail "the generated migration did not apply"

finish
