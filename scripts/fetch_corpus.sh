#!/usr/bin/env bash
# Schemas that five projects ship in their Debian 12 packages (MediaWiki,
# Zabbix, Roundcube, PowerDNS, Icinga), taken from the packages themselves
# with apt-get download and dpkg-deb -x; nothing is installed. Written into
# third_party/corpus/<project>/<engine>.sql (not committed), each file the
# scripts its project's installer runs for that engine, in that order.
# tests/integration/shipped_schemas.sh loads them into the real servers.
set -euo pipefail
cd "$(dirname "$0")/.."
DEST=third_party/corpus
PACKAGES=(
  mediawiki zabbix-server-pgsql zabbix-server-mysql zabbix-proxy-sqlite3 roundcube-core
  pdns-backend-pgsql pdns-backend-mysql pdns-backend-sqlite3 icinga2-ido-pgsql icinga2-ido-mysql
)
# Fetched once; .version names the packages' versions it came from.
if [[ -f $DEST/.version ]]; then exit 0; fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# apt drops its privileges to _apt, which must be able to write there.
chmod 0777 "$tmp"
(cd "$tmp" && apt-get download -qq "${PACKAGES[@]}")
mkdir "$tmp/root"
# Only the SQL: MediaWiki's package alone unpacks to 230 MB.
for deb in "$tmp"/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" >"$tmp/files.tar"
  mapfile -t wanted < <(tar -tf "$tmp/files.tar" | grep -E '\.sql(\.gz)?$|/roundcube/install/[a-z0-9]+$')
  tar -xf "$tmp/files.tar" -C "$tmp/root" "${wanted[@]}"
done
R=$tmp/root/usr/share

rm -rf "$DEST"
put() {  # project engine files...
  local project=$1 engine=$2
  shift 2
  mkdir -p "$DEST/$project"
  for f in "$@"; do
    if [[ $f == *.gz ]]; then zcat "$f"; else cat "$f"; fi
    echo
  done >"$DEST/$project/$engine.sql"
}
put mediawiki mysql "$R/mediawiki/maintenance/tables-generated.sql"
put mediawiki postgres "$R/mediawiki/maintenance/postgres/tables-generated.sql" \
  "$R/mediawiki/maintenance/postgres/tables.sql"
put mediawiki sqlite "$R/mediawiki/maintenance/sqlite/tables-generated.sql"
put zabbix mysql "$R/zabbix-server-mysql/schema.sql.gz"
put zabbix postgres "$R/zabbix-server-pgsql/schema.sql.gz"
put zabbix sqlite "$R/zabbix-proxy-sqlite3/schema.sql.gz"
put roundcube mysql "$R/dbconfig-common/data/roundcube/install/mysql"
put roundcube postgres "$R/dbconfig-common/data/roundcube/install/pgsql"
put roundcube sqlite "$R/dbconfig-common/data/roundcube/install/sqlite3"
put powerdns mysql "$R/pdns-backend-mysql/schema/schema.mysql.sql"
put powerdns postgres "$R/pdns-backend-pgsql/schema/schema.pgsql.sql"
put powerdns sqlite "$R/pdns-backend-sqlite3/schema/schema.sqlite3.sql"
put icinga mysql "$R/icinga2-ido-mysql/schema/mysql.sql"
put icinga postgres "$R/icinga2-ido-pgsql/schema/pgsql.sql"
for deb in "$tmp"/*.deb; do dpkg-deb -f "$deb" Package Version | paste -sd ' '; done >"$DEST/.version"
