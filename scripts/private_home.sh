# Sourced by the benches and the end-to-end run. `private_home DIR` sends
# everything the script and the programs it starts write to a home (HOME, the
# XDG directories, TMPDIR: caches of WebKit and Chromium, npm's logs, the
# keyring that the session bus starts, per-run homes) into DIR, the script's
# own temporary directory, which its EXIT trap removes. A script that sets
# such a trap runs its programs as children, never with `exec`, which would
# leave the trap unrun.
private_home() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache" "$dir/state" "$dir/tmp"
  export HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache \
    XDG_STATE_HOME=$dir/state TMPDIR=$dir/tmp
}

# `private_session "$0" "$@"` near the top of a script, after its `cd` to the
# tree (which keeps "$0" a valid path), runs the script again under a display
# and a session bus of its own (Xvfb, dbus-run-session), with a private home in
# a temporary directory that it removes afterwards, and ends with the inner
# run's status. In the inner run it returns at once, and PRIVATE_SESSION_DIR
# names that directory. Without a bus of its own, each web view starts one,
# with an accessibility bus beside it, and those outlive the run.
private_session() {
  [[ -z ${PRIVATE_SESSION_DIR:-} ]] || return 0
  local dir status=0
  dir=$(mktemp -d)
  (
    private_home "$dir"
    export PRIVATE_SESSION_DIR=$dir
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$@"
  ) || status=$?
  rm -rf "$dir"
  exit "$status"
}
