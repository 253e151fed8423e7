# Sourced by test scripts: starts the named servers (postgres, mariadb, keyring,
# sshd, dante, tinyproxy) on loopback at once, exports their variables, and
# stops them and removes the work directory when the script exits.
#
#   . tests/servers/up.sh postgres mariadb keyring
#   # $WORK is the script's private work directory from here on
#
# A script that starts processes of its own stops them in a function named
# `on_exit`, which runs first.
SERVERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
SERVERS_UP=("$@")

servers_down() {
  local i
  if declare -F on_exit >/dev/null; then on_exit || true; fi
  for ((i = ${#SERVERS_UP[@]} - 1; i >= 0; i--)); do
    "$SERVERS_DIR/${SERVERS_UP[i]}.sh" stop "$WORK" || true
  done
  rm -rf "$WORK"
}
trap servers_down EXIT

servers_up() {
  local name pids=() failed=0
  for name in "${SERVERS_UP[@]}"; do
    "$SERVERS_DIR/$name.sh" start "$WORK" >"$WORK/$name.env" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) || { echo "a test server did not start" >&2; return 1; }
  for name in "${SERVERS_UP[@]}"; do . "$WORK/$name.env"; done
}
servers_up
