# Sourced by the scripts that run Django's migrations (Debian's python3-django):
# django_project APP... makes Django's project in $WORK/django with the fixture
# apps named and tests/fixtures/django/settings.py; django_python ARGS... runs
# Debian's interpreter in it. The settings read CORPUS_ENGINE, CORPUS_DB and
# CORPUS_FILE from the environment.

# Debian's own interpreter, which has python3-django, psycopg2 and MySQLdb.
PYTHON=/usr/bin/python3
DJANGO="$WORK/django"

django_project() {
  "$PYTHON" -c 'import django, psycopg2, MySQLdb' || {
    echo "needs python3-django, python3-psycopg2 and python3-mysqldb (scripts/setup.sh)" >&2
    return 1
  }
  mkdir -p "$DJANGO/shapes_migrations"
  local app
  for app in "$@"; do cp -r "$SRC/tests/fixtures/django/$app" "$DJANGO/"; done
  : >"$DJANGO/shapes_migrations/__init__.py"
  cp "$SRC/tests/fixtures/django/settings.py" "$DJANGO/settings.py"
  export CORPUS_APPS="$*"
}

django_python() {
  (cd "$DJANGO" && PYTHONPATH="$DJANGO" DJANGO_SETTINGS_MODULE=settings PYTHONDONTWRITEBYTECODE=1 WORK="$WORK" \
    "$PYTHON" "$@")
}
