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

. "$SRC/tests/integration/lib/django.sh"
django_project shapes steps
# Each engine's walk runs on a database of its own name.
export CORPUS_DB=walk CORPUS_FILE="$WORK/walk.db"
django() { django_python "$@"; }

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
