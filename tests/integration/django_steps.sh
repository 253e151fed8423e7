#!/usr/bin/env bash
# A real project's schema history, step by step: starts PostgreSQL 15,
# MariaDB and a Secret Service on loopback; Debian's Django walks the
# migrations of its own apps (auth, contenttypes, admin, sessions), of the
# shapes app and of a small app whose migrations rename, retype, key and
# unkey (tests/fixtures/django/steps), keeping a database of each engine at
# every state. The page's test then takes each state to the next with the
# diff's ALTER script through apply_migration and reads it back
# (ui/export/djangoSteps.servers.test.ts).
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/profiles.sh"

PYTHON=/usr/bin/python3
"$PYTHON" -c 'import django, psycopg2, MySQLdb' || {
  echo "needs python3-django, python3-psycopg2 and python3-mysqldb (scripts/setup.sh)" >&2
  exit 1
}

DJANGO="$WORK/django"
mkdir -p "$DJANGO/shapes_migrations"
cp -r "$SRC/tests/fixtures/django/shapes" "$SRC/tests/fixtures/django/steps" "$DJANGO/"
: >"$DJANGO/shapes_migrations/__init__.py"
cat >"$DJANGO/settings.py" <<'PY'
import os

SECRET_KEY = "test only"
USE_TZ = True
DEFAULT_AUTO_FIELD = "django.db.models.BigAutoField"
INSTALLED_APPS = [
    "django.contrib.auth",
    "django.contrib.contenttypes",
    "django.contrib.admin",
    "django.contrib.sessions",
    "shapes",
    "steps",
]
MIGRATION_MODULES = {"shapes": "shapes_migrations"}
SILENCED_SYSTEM_CHECKS = ["admin.E403", "admin.E406", "admin.E408", "admin.E409", "admin.E410"]
env = os.environ
if env["CORPUS_ENGINE"] == "postgres":
    DATABASES = {"default": {
        "ENGINE": "django.db.backends.postgresql", "NAME": "walk", "HOST": env["QUARVEL_PG_HOST"],
        "PORT": env["QUARVEL_PG_PORT"], "USER": env["QUARVEL_PG_USER"], "PASSWORD": env["QUARVEL_PG_PASSWORD"],
        "OPTIONS": {"sslmode": "disable"},
    }}
elif env["CORPUS_ENGINE"] == "mysql":
    DATABASES = {"default": {
        "ENGINE": "django.db.backends.mysql", "NAME": "walk", "HOST": env["QUARVEL_MY_HOST"],
        "PORT": env["QUARVEL_MY_PORT"], "USER": env["QUARVEL_MY_USER"], "PASSWORD": env["QUARVEL_MY_PASSWORD"],
    }}
else:
    DATABASES = {"default": {"ENGINE": "django.db.backends.sqlite3", "NAME": env["WORK"] + "/walk.db"}}
PY
django() { (cd "$DJANGO" && PYTHONPATH="$DJANGO" DJANGO_SETTINGS_MODULE=settings PYTHONDONTWRITEBYTECODE=1 \
  WORK="$WORK" "$PYTHON" "$@"); }

echo "django_steps: servers up $(date +%T)" >&2
databases walk
CORPUS_ENGINE=sqlite django -m django makemigrations shapes -v 0
# One Django process per engine walks the whole plan; the engines walk side by side.
walkers=()
for engine in postgres mysql sqlite; do
  CORPUS_ENGINE=$engine django "$SRC/tests/fixtures/django/states.py" "$WORK/states.$engine.jsonl" &
  walkers+=($!)
done
for pid in "${walkers[@]}"; do wait "$pid"; done

echo "django_steps: walked $(date +%T)" >&2
# A profile for each state of each engine, saved through one quarvel-invoke.
"$PYTHON" - "$WORK" >"$WORK/profiles.jsonl" <<'PY'
import json, os, sys
work, env = sys.argv[1], os.environ
names = [json.loads(line)["name"] for line in open(f"{work}/states.sqlite.jsonl")]
def server(kind, prefix, name):
    return {"kind": kind, "host": env[prefix + "_HOST"], "port": int(env[prefix + "_PORT"]), "database": name,
            "user": env[prefix + "_USER"], "path": ""}, env[prefix + "_PASSWORD"]
n = 0
for name in names:
    for engine, (fields, password) in [("postgres", server("postgres", "QUARVEL_PG", name)),
                                       ("mysql", server("mysql", "QUARVEL_MY", name)),
                                       ("sqlite", ({"kind": "sqlite", "host": "", "port": 0, "database": "",
                                                    "user": "", "path": f"{work}/{name}.db"}, ""))]:
        n += 1
        profile = {"id": f"{engine}-{name}", "name": f"{engine}-{name}", **fields, "sslMode": "disable",
                   "allowWrite": True, "environment": "dev"}
        print(json.dumps({"id": n, "cmd": "connection_save", "args": {"profile": profile, "password": password}}))
PY
"$BUILD/quarvel-invoke" <"$WORK/profiles.jsonl" >"$WORK/profiles.out"
saved=$(grep -c '"ok":true' "$WORK/profiles.out" || true)
[[ $saved == $(wc -l <"$WORK/profiles.jsonl") ]] || { cat "$WORK/profiles.out" >&2; exit 1; }
echo "django_steps: profiles saved $(date +%T)" >&2
export QUARVEL_DJANGO_STEPS="$WORK" QUARVEL_INVOKE="$BUILD/quarvel-invoke"
npx vitest run ui/export/djangoSteps.servers.test.ts --reporter=verbose
