# Sourced by integration scripts that drive quarvel-invoke; needs INVOKE and
# WORK. Each check records its failure and the script goes on; `finish` ends
# the script with the verdict.

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect NAME EXIT_CODE PATTERN COMMAND [JSON]: runs one command and matches
# its answer, which stays in $WORK/answer and its standard error in $WORK/stderr.
expect() {
  local name=$1 code=$2 pattern=$3 out rc=0
  shift 3
  out=$("$INVOKE" "$@" 2>"$WORK/stderr") || rc=$?
  printf '%s' "$out" >"$WORK/answer"
  if [[ $rc != "$code" ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
    fail "$name: exit $rc, answer $out"
  fi
}

# Debian's own interpreter: a version manager's shim first on PATH costs
# seconds a call on a busy machine, and the scripts call it per command.
PYTHON=${PYTHON:-/usr/bin/python3}

# json KEY=VALUE…: a JSON object of strings (a value starting with [ or { is JSON).
json() {
  "$PYTHON" - "$@" <<'PY'
import json, sys
out = {}
for arg in sys.argv[1:]:
    k, v = arg.split("=", 1)
    out[k] = json.loads(v) if v[:1] in "[{" else v
print(json.dumps(out))
PY
}

finish() {
  if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "all passed"
}
