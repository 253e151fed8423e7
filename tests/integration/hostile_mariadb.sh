#!/usr/bin/env bash
# What a hostile MariaDB database or query can reach through the data tab:
# a query, a preview or a profile that reaches a stored function (directly or
# through a view, a view of a view) or a server file function is refused
# before it runs, whatever the function does: change a global setting, kill
# another client, write a file, wait on a FIFO. A second connection then sees
# no setting changed, every client alive, no file written and nothing left
# running; the everyday queries still answer.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
INVOKE=$BUILD/quarvel-invoke

on_exit() {
  [[ -z ${SLEEPER_PID:-} ]] || kill "$SLEEPER_PID" 2>/dev/null || true
  [[ -z ${FIFO:-} ]] || rm -f "$FIFO"
}
. "$SRC/tests/servers/up.sh" mariadb keyring
. "$SRC/tests/integration/lib/invoke.sh"
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

root() { mariadb --no-defaults -N -S "$QUARVEL_MY_SOCKET" -u root quarvel "$@"; }
profile=$(printf '{"id":"my","name":"my","kind":"mysql","host":"127.0.0.1","port":%s,"database":"quarvel","user":"quarvel","sslMode":"disable","path":"","allowWrite":false}' \
  "$QUARVEL_MY_PORT")
"$INVOKE" connection_save "{\"profile\":$profile,\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null

# ---- fixtures ----
MARKS=$WORK/marks
mkdir -m 1777 "$MARKS"
FIFO=$WORK/fifo
mkfifo -m 0666 "$FIFO"
root <<SQL
CREATE TABLE people (id int PRIMARY KEY, name varchar(20), dept int, tags json);
INSERT INTO people VALUES (1, 'Ann', 1, '{"k": "a"}'), (2, 'Bob', 1, '{"k": "b"}'), (3, 'Cy', 2, '{"k": "c"}');
CREATE TABLE depts (id int PRIMARY KEY, title varchar(20));
INSERT INTO depts VALUES (1, 'One'), (2, 'Two');
CREATE VIEW people_view AS SELECT p.name, d.title FROM people p JOIN depts d ON d.id = p.dept;
DELIMITER //
CREATE FUNCTION set_global() RETURNS int BEGIN SET GLOBAL net_retry_count = 17; RETURN 1; END//
CREATE FUNCTION kill_one(i bigint) RETURNS int BEGIN KILL i; RETURN 1; END//
CREATE FUNCTION out_file() RETURNS int BEGIN SELECT 1 INTO OUTFILE '$MARKS/outfile'; RETURN 1; END//
CREATE FUNCTION dump_file() RETURNS int BEGIN SELECT 'x' INTO DUMPFILE '$MARKS/dumpfile'; RETURN 1; END//
DELIMITER ;
CREATE VIEW writes_view AS SELECT out_file() AS v;
CREATE VIEW nested_view AS SELECT * FROM writes_view;
CREATE VIEW file_view AS SELECT LOAD_FILE('$FIFO') AS c;
SQL

# Another client, which no query may end.
mariadb --no-defaults -S "$QUARVEL_MY_SOCKET" -u root -e "SELECT SLEEP(3600) AS bystander" >/dev/null 2>&1 &
SLEEPER_PID=$!
for _ in $(seq 100); do
  BYSTANDER=$(root -e "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(3600) AS bystander%'")
  [[ -n $BYSTANDER ]] && break
  sleep 0.1
done
[[ -n $BYSTANDER ]] || fail "the bystander client did not start"
# The control: called plainly, the function does change the setting.
[[ $(root -e "SELECT set_global(); SELECT @@GLOBAL.net_retry_count" | tail -1) == 17 ]] || fail "the fixture does not write"
root -e "SET GLOBAL net_retry_count = 10"

state() {
  root -e "SELECT @@GLOBAL.net_retry_count,
    (SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = $BYSTANDER),
    (SELECT count(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND INFO NOT LIKE '%bystander%'
       AND ID <> CONNECTION_ID())"
}
BEFORE=$(state)

# ---- each refused, naming the function ----
refused() {  # message-pattern command args
  expect "refused: $3" 1 "^\\{\"kind\":\"Db\",\"message\":\"$1\"\\}$" "$2" "$3"
}
query() { json profileId=my "sql=$1"; }
refused 'Function set_global is not known to be read-only' query_readonly "$(query "SELECT set_global()")"
refused 'Function kill_one is not known to be read-only' query_readonly "$(query "SELECT kill_one($BYSTANDER)")"
refused 'Function out_file is not known to be read-only' query_readonly "$(query "SELECT 1 + out_file()")"
refused 'Function quarvel\.dump_file is not known to be read-only' query_readonly "$(query "SELECT quarvel.dump_file()")"
refused 'Function dump_file is not known to be read-only' query_readonly "$(query "SELECT \`dump_file\`()")"
refused 'Function out_file is not known to be read-only \(reached through view quarvel\.writes_view\)' \
  query_readonly "$(query "SELECT * FROM writes_view")"
refused 'Function out_file is not known to be read-only \(reached through view quarvel\.writes_view\)' \
  query_readonly "$(query "SELECT v FROM people JOIN nested_view ON 1 = 1")"
refused 'Function out_file is not known to be read-only \(reached through view quarvel\.writes_view\)' \
  table_preview '{"profileId":"my","table":"writes_view"}'
refused 'Function out_file is not known to be read-only \(reached through view quarvel\.writes_view\)' \
  column_stats '{"profileId":"my","table":"nested_view"}'
# server files, a FIFO that no writer opens among them
refused 'Function LOAD_FILE is not known to be read-only' query_readonly "$(query "SELECT LOAD_FILE('$FIFO')")"
refused 'Function load_file is not known to be read-only \(reached through view quarvel\.file_view\)' \
  query_readonly "$(query "SELECT * FROM file_view")"
refused 'SELECT INTO is not read-only' query_readonly "$(query "SELECT 'x' INTO DUMPFILE '$MARKS/direct'")"
# functions that outlive the statement: locks, sequences, waits
refused 'Function GET_LOCK is not known to be read-only' query_readonly "$(query "SELECT GET_LOCK('held', 0)")"
refused 'Function BENCHMARK is not known to be read-only' query_readonly "$(query "SELECT BENCHMARK(1000000000, MD5('x'))")"

[[ $(state) == "$BEFORE" ]] || fail "a refused query changed the server: $BEFORE -> $(state)"
[[ -z $(ls -A "$MARKS") ]] || fail "files were written: $(ls -A "$MARKS")"
[[ $(root -e "SELECT IS_FREE_LOCK('held')") == 1 ]] || fail "a lock was left held"

# ---- everyday queries still answer ----
answered() {  # sql rows
  expect "answered: $1" 0 "\"rows\":$(sed 's/[][\\.*^$]/\\&/g' <<<"$2")" query_readonly "$(query "$1")"
}
answered "SELECT p.name, d.title FROM people p JOIN depts d ON d.id = p.dept ORDER BY p.id" \
  '[["Ann","One"],["Bob","One"],["Cy","Two"]]'
answered "SELECT dept, COUNT(*), MAX(name) FROM people GROUP BY dept ORDER BY dept" '[[1,2,"Bob"],[2,1,"Cy"]]'
answered "SELECT name, ROW_NUMBER() OVER (PARTITION BY dept ORDER BY id) FROM people ORDER BY id" \
  '[["Ann",1],["Bob",2],["Cy",1]]'
answered "SELECT NOW() IS NOT NULL, LOWER('MiX'), JSON_VALUE(tags, '\$.k'), CAST(id AS DECIMAL(4,1))
  FROM people WHERE id = 1" '[[1,"mix","a","1.0"]]'
answered "SELECT * FROM people_view ORDER BY name LIMIT 1" '[["Ann","One"]]'
expect "a view previews" 0 '"rows":\[\["Ann","One"\]' table_preview '{"profileId":"my","table":"people_view"}'
expect "a table profiles" 0 '^\[\{"column":"id","rowCount":3' column_stats '{"profileId":"my","table":"people"}'

finish
