# Sourced by the benches that read live databases.
#
#   bench_servers "$WORK" postgres mariadb keyring
#
# makes each named server available with the variables of tests/servers/
# (QUARVEL_PG_*, QUARVEL_MY_*, the keyring's bus). A server whose variables are
# already in the environment is used as it runs: PostgreSQL when
# QUARVEL_PG_HOST, QUARVEL_PG_PORT, QUARVEL_PG_USER, QUARVEL_PG_PASSWORD and
# QUARVEL_PG_DATABASE are set (the user needs CREATEDB), MariaDB likewise with
# QUARVEL_MY_* (the user needs CREATE and DROP on the bench's database), the
# keyring when QUARVEL_TEST_KEYRING=1 and DBUS_SESSION_BUS_ADDRESS are set.
# Every other one is started in WORK, side by side, and `bench_servers_down`
# (call it from the bench's EXIT trap) stops what was started here. A server
# that does not start ends the bench with its own message.
BENCH_SERVERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/servers" && pwd)
BENCH_SERVERS_STARTED=()
BENCH_SERVERS_WORK=

bench_server_running() {  # name: true when its variables name a running server
  case $1 in
    postgres) [[ -n ${QUARVEL_PG_HOST:-} && -n ${QUARVEL_PG_PORT:-} && -n ${QUARVEL_PG_USER:-} &&
      -n ${QUARVEL_PG_PASSWORD:-} && -n ${QUARVEL_PG_DATABASE:-} ]] ;;
    mariadb) [[ -n ${QUARVEL_MY_HOST:-} && -n ${QUARVEL_MY_PORT:-} && -n ${QUARVEL_MY_USER:-} &&
      -n ${QUARVEL_MY_PASSWORD:-} && -n ${QUARVEL_MY_DATABASE:-} ]] ;;
    keyring) [[ ${QUARVEL_TEST_KEYRING:-} == 1 && -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] ;;
    *) return 1 ;;
  esac
}

bench_servers() {
  local work=$1 name pids=() names=() i failed=0
  shift
  BENCH_SERVERS_WORK=$work
  for name in "$@"; do
    if bench_server_running "$name"; then
      echo "using the running $name server" >&2
      continue
    fi
    "$BENCH_SERVERS_DIR/$name.sh" start "$work" >"$work/$name.env" 2>"$work/$name.err" &
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[i]}"; then
      BENCH_SERVERS_STARTED+=("${names[i]}")
    else
      echo "the ${names[i]} server did not start: $(cat "$work/${names[i]}.err")" >&2
      failed=1
    fi
  done
  ((failed == 0)) || exit 1
  for name in "${BENCH_SERVERS_STARTED[@]}"; do . "$work/$name.env"; done
}

bench_servers_down() {
  local i
  for ((i = ${#BENCH_SERVERS_STARTED[@]} - 1; i >= 0; i--)); do
    "$BENCH_SERVERS_DIR/${BENCH_SERVERS_STARTED[i]}.sh" stop "$BENCH_SERVERS_WORK" >/dev/null 2>&1 || true
  done
  BENCH_SERVERS_STARTED=()
}
