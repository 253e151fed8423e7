# Sourced by integration scripts after tests/servers/up.sh postgres mariadb
# keyring; needs BUILD and WORK. `databases NAME…` makes each database on
# PostgreSQL and MariaDB and as an SQLite file $WORK/NAME.db (one already
# there is kept), and saves a profile for each, "<engine>-<name>", with its
# password in the test keyring.

export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

save_profile() {  # id kind host port database path password user
  local profile
  profile=$(printf '{"id":"%s","name":"%s","kind":"%s","host":"%s","port":%s,"database":"%s","user":"%s","sslMode":"disable","path":"%s","allowWrite":true,"environment":"dev"}' \
    "$1" "$1" "$2" "$3" "$4" "$5" "${8:-}" "$6")
  "$BUILD/quarvel-invoke" connection_save "{\"profile\":$profile,\"password\":\"$7\"}" >/dev/null
}

databases() {
  local db
  for db in "$@"; do
    psql -X -q -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_SOCKET_DIR" -p "$QUARVEL_PG_PORT" -U postgres -d postgres \
      -c "CREATE DATABASE $db OWNER $QUARVEL_PG_USER"
    mariadb --no-defaults -S "$QUARVEL_MY_SOCKET" -u root -e "CREATE DATABASE $db"
    [[ -f $WORK/$db.db ]] || sqlite3 "$WORK/$db.db" 'VACUUM;'
    save_profile "postgres-$db" postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" "$db" "" "$QUARVEL_PG_PASSWORD" "$QUARVEL_PG_USER"
    save_profile "mysql-$db" mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" "$db" "" "$QUARVEL_MY_PASSWORD" "$QUARVEL_MY_USER"
    save_profile "sqlite-$db" sqlite "" 0 "" "$WORK/$db.db" ""
  done
}
