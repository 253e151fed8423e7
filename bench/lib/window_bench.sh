# Sourced by the benchmarks that drive the real app's window.
# `window_bench NAME BUILD "$0" "$@"` bundles bench/NAME/bench.ts and runs it
# under a display, a session bus and a home of its own (private_session), with
# QUARVEL_BUILD set to BUILD and the earlier app to measure beside it taken
# from BEFORE=<revision> or BEFORE_BUILD=<build directory> (before_build).
. scripts/private_home.sh
. bench/lib/revision_build.sh

window_bench() {
  local name=$1 build=$2
  shift 2
  if [[ -z ${PRIVATE_SESSION_DIR:-} ]]; then
    before_build "$build"
    QUARVEL_BUILD=$(realpath "$build")
    export QUARVEL_BUILD
  fi
  private_session "$@"
  npx rolldown "bench/$name/bench.ts" --format cjs --platform node --file "$PRIVATE_SESSION_DIR/bench.cjs" >/dev/null
  node "$PRIVATE_SESSION_DIR/bench.cjs"
}
