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
