#!/usr/bin/env bash
# Starts and stops a second throw-away MariaDB server that offers no TLS at
# all, for sessions that must refuse to go on in plain text.
#
#   eval "$(tests/servers/mariadb_plain.sh start DIR)"   # QUARVEL_MY_PLAIN_* lines
#   tests/servers/mariadb_plain.sh stop DIR
QUARVEL_MARIADB_NAME=mariadb_plain QUARVEL_MARIADB_PREFIX=QUARVEL_MY_PLAIN QUARVEL_MARIADB_TLS=off \
  exec "$(dirname "$0")/mariadb.sh" "$@"
