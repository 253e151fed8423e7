#!/usr/bin/env bash
# Schemas that fourteen projects ship in their Debian 12 packages (MediaWiki,
# Zabbix, Roundcube, PowerDNS, Icinga, Bacula, FreeRADIUS, ejabberd, Gammu,
# Kamailio, Request Tracker, ZoneMinder, phpMyAdmin, Cacti), taken from the packages themselves with
# apt-get download and dpkg-deb -x; nothing is installed. Written into
# third_party/corpus/<project>/<engine>.sql (not committed), each file the
# scripts its project's installer runs for that engine, in that order.
# tests/integration/shipped_schemas.sh loads them into the real servers.
set -euo pipefail
cd "$(dirname "$0")/.."
# QUARVEL_CORPUS puts it elsewhere.
DEST=${QUARVEL_CORPUS:-third_party/corpus}
PACKAGES=(
  mediawiki zabbix-server-pgsql zabbix-server-mysql zabbix-proxy-sqlite3 roundcube-core
  pdns-backend-pgsql pdns-backend-mysql pdns-backend-sqlite3 icinga2-ido-pgsql icinga2-ido-mysql
  bacula-director-pgsql bacula-director-mysql freeradius-config ejabberd gammu-smsd
  kamailio-postgres-modules kamailio-mysql-modules kamailio-sqlite-modules request-tracker5
  zoneminder phpmyadmin cacti
)
# Fetched once for this list of packages; .version names the packages' versions it came from.
if [[ -f $DEST/.version && "$(cat "$DEST/.packages" 2>/dev/null)" == "${PACKAGES[*]}" ]]; then exit 0; fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# apt drops its privileges to _apt, which must be able to write there.
chmod 0777 "$tmp"
(cd "$tmp" && apt-get download -qq "${PACKAGES[@]}")
mkdir "$tmp/root"
# Only the SQL: MediaWiki's package alone unpacks to 230 MB.
for deb in "$tmp"/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" >"$tmp/files.tar"
  mapfile -t wanted < <(tar -tf "$tmp/files.tar" | grep -E '\.sql(\.gz)?$|/dbconfig-common/data/[^/]+/install/[a-z0-9]+$|/request-tracker5/etc/schema\.[A-Za-z]+$')
  tar -xf "$tmp/files.tar" -C "$tmp/root" "${wanted[@]}"
done
R=$tmp/root/usr/share

# Written beside the corpus and put in its place at the end, so that a run
# reading the old one never sees half of the new.
NEW=$DEST.new.$$
rm -rf "$NEW"
put() {  # project engine files...
  local project=$1 engine=$2
  shift 2
  mkdir -p "$NEW/$project"
  for f in "$@"; do
    if [[ $f == *.gz ]]; then zcat "$f"; else cat "$f"; fi
    echo
  done >"$NEW/$project/$engine.sql"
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
# Bacula's SQLite script names a table that it never makes (REFERENCES
# LocationId), which the SQLite reader refuses as its rules say: only its
# PostgreSQL and MySQL scripts are taken.
put bacula mysql "$R/dbconfig-common/data/bacula-director-mysql/install/mysql"
put bacula postgres "$R/dbconfig-common/data/bacula-director-pgsql/install/pgsql"
F=$tmp/root/etc/freeradius/3.0/mods-config/sql/main
put freeradius mysql "$F/mysql/schema.sql"
put freeradius postgres "$F/postgresql/schema.sql"
put freeradius sqlite "$F/sqlite/schema.sql"
put ejabberd mysql "$R/ejabberd/sql/mysql.new.sql"
put ejabberd postgres "$R/ejabberd/sql/pg.new.sql"
put ejabberd sqlite "$R/ejabberd/sql/lite.new.sql"
G=$R/doc/gammu-smsd/examples
put gammu mysql "$G/mysql.sql"
put gammu sqlite "$G/sqlite.sql"
# Written for servers before 9.0, which had no PL/pgSQL until asked.
put gammu postgres "$G/pgsql.sql"
sed -i '/^CREATE LANGUAGE plpgsql;$/d' "$NEW/gammu/postgres.sql"
# kamdbctl's order: the version table first, then the modules' tables.
KAMAILIO=(standard acc lcr domain group permissions registrar msilo alias_db speeddial avpops auth_db pdt dialog
  dispatcher dialplan topos presence rls imc cpl siptrace domainpolicy carrierroute drouting htable uac pipelimit
  mtree sca rtpproxy rtpengine secfilter)
for engine in mysql:mysql postgres:postgres sqlite:db_sqlite; do
  files=()
  for module in "${KAMAILIO[@]}"; do files+=("$R/kamailio/${engine#*:}/$module-create.sql"); done
  put kamailio "${engine%%:*}" "${files[@]}"
done
T=$R/request-tracker5/etc
put rt mysql "$T/schema.mysql"
put rt postgres "$T/schema.Pg"
put rt sqlite "$T/schema.SQLite"
# RT's installer drops everything after a "#" on each line before it runs a statement.
sed -i 's/#.*//' "$NEW"/rt/*.sql
# ZoneMinder, phpMyAdmin and Cacti ship for MySQL alone.
Z=$R/zoneminder/db
put zoneminder mysql "$Z/zm_create.sql"
# The script makes its own database and reads its triggers from where the package puts them:
# here the database is the test's, and the triggers are taken in where it names them.
sed -i -e '/^CREATE DATABASE .*`zm`;$/d' -e '/^USE `zm`;$/d' \
  -e "\\|^source /usr/share/zoneminder/db/triggers\\.sql$|{r $Z/triggers.sql" -e 'd}' "$NEW/zoneminder/mysql.sql"
put phpmyadmin mysql "$R/dbconfig-common/data/phpmyadmin/install/mysql"
put cacti mysql "$R/cacti/conf_templates/cacti.sql"
for deb in "$tmp"/*.deb; do dpkg-deb -f "$deb" Package Version | paste -sd ' '; done >"$NEW/.version"
echo "${PACKAGES[*]}" >"$NEW/.packages"
rm -rf "$DEST.old.$$"
if [[ -d $DEST ]]; then mv -T "$DEST" "$DEST.old.$$"; fi
# Another fetch that ran beside this one may have put its corpus there first: it is the same.
mv -T "$NEW" "$DEST" 2>/dev/null || rm -rf "$NEW"
rm -rf "$DEST.old.$$"
