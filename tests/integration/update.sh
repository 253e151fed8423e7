#!/usr/bin/env bash
# Update check and install against a local HTTPS server (a throw-away CA
# trusted by this run only) with minisign key pairs made for this run. The
# "installed application" is a copy of quarvel-invoke in a directory of its
# own, pointed at the server and the key through its test settings; the new
# version it installs is a script that records how it was started.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:?source directory}" && pwd)

. "$SRC/tests/servers/up.sh" https

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

APP=$WORK/app
INVOKE=$APP/quarvel-invoke
mkdir -p "$APP"
cp "$BUILD/quarvel-invoke" "$INVOKE"
ORIGINAL=$(sha256sum <"$INVOKE")

KEYS=$WORK/keys
mkdir -p "$KEYS"
for k in release other; do minisign -G -W -p "$KEYS/$k.pub" -s "$KEYS/$k.key" >/dev/null; done
export QUARVEL_UPDATE_PUBKEY
QUARVEL_UPDATE_PUBKEY=$(base64 -w0 "$KEYS/release.pub")
export QUARVEL_TEST_CA_FILE=$QUARVEL_TEST_CA
BASE=https://localhost:$QUARVEL_HTTPS_PORT
ROOT=$QUARVEL_HTTPS_ROOT
PLATFORM=linux-$(uname -m)

# The new version: the executable, a notes file and enough data for several
# progress events.
mkdir -p "$WORK/new"
cat >"$WORK/new/quarvel-invoke" <<SCRIPT
#!/bin/sh
echo "0.3.0 started with: \$*" >"$WORK/restarted"
SCRIPT
echo "notes of 0.3.0" >"$WORK/new/README.txt"
head -c 300000 /dev/urandom >"$WORK/new/data.bin"
ARCHIVE=$ROOT/quarvel-0.3.0.tar.gz
tar -C "$WORK/new" -czf "$ARCHIVE" quarvel-invoke README.txt data.bin
SIZE=$(stat -c %s "$ARCHIVE")
cp "$ARCHIVE" "$ROOT/tampered.tar.gz"
printf 'x' >>"$ROOT/tampered.tar.gz"

# sign KEY FILE: the Base64 text of FILE's minisign signature.
sign() {
  minisign -S -s "$KEYS/$1.key" -m "$2" -x "$WORK/$1.minisig" -t "quarvel 0.3.0" >/dev/null
  base64 -w0 "$WORK/$1.minisig"
}
GOOD=$(sign release "$ARCHIVE")
OTHER=$(sign other "$ARCHIVE")

# manifest NAME VERSION URL SIGNATURE: serves NAME/updates/latest.json.
manifest() {
  mkdir -p "$ROOT/$1/updates"
  printf '{"version":"%s","notes":"- Faster diagrams","pub_date":"2025-01-02T03:04:05Z","platforms":{"%s":{"url":"%s","signature":"%s"}}}' \
    "$2" "$PLATFORM" "$3" "$4" >"$ROOT/$1/updates/latest.json"
}
manifest none 0.2.0 "$BASE/quarvel-0.3.0.tar.gz" "$GOOD"
manifest good 0.3.0 "$BASE/quarvel-0.3.0.tar.gz" "$GOOD"
manifest other-key 0.3.0 "$BASE/quarvel-0.3.0.tar.gz" "$OTHER"
manifest tampered 0.3.0 "$BASE/tampered.tar.gz" "$GOOD"
manifest cut-short 0.3.0 "$BASE/truncated/quarvel-0.3.0.tar.gz" "$GOOD"
manifest slow 0.3.0 "$BASE/trickle/quarvel-0.3.0.tar.gz" "$GOOD"

# A validly signed archive of a few kilobytes whose data file unpacks to 5 GiB
# (a sparse file: nothing of it is ever written here).
mkdir -p "$WORK/bomb"
cp "$WORK/new/quarvel-invoke" "$WORK/bomb/"
truncate -s 5G "$WORK/bomb/data.bin"
tar -C "$WORK/bomb" -S -czf "$ROOT/bomb.tar.gz" quarvel-invoke data.bin
rm -rf "$WORK/bomb"
manifest bomb 0.3.0 "$BASE/bomb.tar.gz" "$(sign release "$ROOT/bomb.tar.gz")"

# expect NAME ENDPOINT EXIT_CODE PATTERN COMMAND JSON: one call of the harness.
expect() {
  local name=$1 endpoint=$2 code=$3 pattern=$4 out rc=0
  shift 4
  out=$(QUARVEL_UPDATE_ENDPOINT=$endpoint "$INVOKE" "$@" 2>"$WORK/stderr") || rc=$?
  if [[ $rc != "$code" ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
    fail "$name: exit $rc, answer $out"
  fi
}

# session NAME ENDPOINT REQUEST...: sends the requests one after the other to
# one harness process, each after the previous answer ("{rid}" stands for the
# rid of the last check). Answers go to NAME.answers, events to NAME.events.
# A restart answers nothing: the process becomes the installed executable.
session() {
  local name=$1 endpoint=$2 rid=null line request
  shift 2
  : >"$WORK/$name.answers"
  coproc HARNESS { QUARVEL_UPDATE_ENDPOINT=$endpoint "${EXE:-$INVOKE}" 2>"$WORK/$name.events"; }
  # Bash unsets HARNESS and HARNESS_PID once the process has ended; $! stays.
  local in=${HARNESS[1]} out=${HARNESS[0]} pid=$!
  for request in "$@"; do
    echo "${request//\{rid\}/$rid}" >&"$in"
    [[ $request == *plugin:process\|restart* ]] && break
    read -r -t 120 line <&"$out" || {
      fail "$name: no answer to $request"
      break
    }
    echo "$line" >>"$WORK/$name.answers"
    if [[ $line =~ \"rid\":([0-9]+) ]]; then rid=${BASH_REMATCH[1]}; fi
  done
  eval "exec $in>&-"
  wait "$pid" || true
}
CHECK='{"id":1,"cmd":"plugin:updater|check","args":{"timeout":30000}}'
INSTALL='{"id":2,"cmd":"plugin:updater|download_and_install","args":{"rid":{rid},"onEvent":"update-progress"}}'

# untouched NAME: the installed application is as it was, with nothing staged.
untouched() {
  [[ $(sha256sum <"$INVOKE") == "$ORIGINAL" ]] || fail "$1: the executable was replaced"
  local extra
  extra=$(ls -A "$APP" | grep -vx quarvel-invoke || true)
  [[ -z $extra ]] || fail "$1: left in the install directory: $extra"
}

# answer NAME N PATTERN: the Nth answer of a session matches.
answer() {
  local line
  line=$(sed -n "$2p" "$WORK/$1.answers")
  grep -Eq -- "$3" <<<"$line" || fail "$1: answer $2 is $line (answers: $(cat "$WORK/$1.answers"))"
}

echo "== no newer version"
expect "no update" "$BASE/none/updates/latest.json" 0 '^null$' 'plugin:updater|check' '{"timeout":30000}'

echo "== a manifest that does not answer in time"
expect "time-out" "$BASE/stall/updates/latest.json" 1 \
  '^"Cannot fetch the update manifest from .*: Operation timed out after' 'plugin:updater|check' '{"timeout":1000}'

echo "== signatures that do not verify"
session other-key "$BASE/other-key/updates/latest.json" "$CHECK" "$INSTALL"
answer other-key 1 '"ok":true,"value":\{"body":"- Faster diagrams","currentVersion":"0.2.0","date":"2025-01-02T03:04:05Z","rawJson":\{.*\},"rid":1,"version":"0.3.0"\}'
answer other-key 2 '"ok":false,"value":"The update was signed with another key \(key id [0-9A-F]{16}, expected [0-9A-F]{16}\)"'
untouched other-key
session tampered "$BASE/tampered/updates/latest.json" "$CHECK" "$INSTALL"
answer tampered 2 '"ok":false,"value":"The update.s signature does not match the downloaded file"'
untouched tampered

echo "== a download cut short"
session cut-short "$BASE/cut-short/updates/latest.json" "$CHECK" "$INSTALL"
answer cut-short 2 '"ok":false,"value":"Cannot download the update from .*truncated.*: transfer closed with [0-9]+ bytes remaining to read"'
untouched cut-short
echo "== an archive that unpacks past its limits"
session bomb "$BASE/bomb/updates/latest.json" "$CHECK" "$INSTALL"
answer bomb 2 '"ok":false,"value":"Cannot install the update into .*: data.bin unpacks to more than [0-9]+ bytes"'
untouched bomb

echo "== a server that trickles, and a second install meanwhile"
# The first install holds the directory while its download trickles; the
# second, from another process, is refused at once; the first then gives up.
session trickle "$BASE/slow/updates/latest.json" "$CHECK" "$INSTALL" &
TRICKLE=$!
for _ in $(seq 600); do
  grep -q '"Started"' "$WORK/trickle.events" 2>/dev/null && break
  sleep 0.1
done
grep -q '"Started"' "$WORK/trickle.events" 2>/dev/null || fail "trickle: the download did not start"
session second "$BASE/good/updates/latest.json" "$CHECK" "$INSTALL"
answer second 2 '"ok":false,"value":"Cannot install the update into .*: another update is being installed there"'
wait "$TRICKLE" || fail "trickle: the session failed"
answer trickle 2 '"ok":false,"value":"Cannot download the update from .*trickle.*: Operation too slow\. Less than [0-9]+ bytes/sec transferred the last [0-9]+ seconds"'
untouched trickle

echo "== the download limits, shortened"
"$BUILD/tests/quarvel_unit_tests" --gtest_filter='UpdaterLive*' --gtest_brief=1 || fail "live unit cases"

# Still the old version, and it still starts.
expect "after failures" "$BASE/none/updates/latest.json" 0 '^null$' 'plugin:updater|check' '{}'

echo "== the release archive over an older bundle"
# The bundle as make release packs it, installed by the real updater into a
# directory where the harness runs as quarvel beside older resource folders.
bash "$SRC/cmake/release.sh" "$BUILD" "$ROOT/release.tar.gz" >/dev/null
manifest release 0.3.0 "$BASE/release.tar.gz" "$(sign release "$ROOT/release.tar.gz")"
BUNDLE=$WORK/bundle
mkdir -p "$BUNDLE/resources/mcp"
cp "$BUILD/quarvel-invoke" "$BUNDLE/quarvel"
echo "old server" >"$BUNDLE/resources/mcp/server.js"
echo "left by an old version" >"$BUNDLE/resources/mcp/stale.js"
OLD_BUNDLE=$(cd "$BUNDLE" && find . -type f -exec sha256sum {} + | sort)
# First an archive with a link inside a bundle folder: refused, nothing replaced.
mkdir -p "$WORK/linked/resources/mcp"
cp "$WORK/new/quarvel-invoke" "$WORK/linked/quarvel"
ln -s /etc/passwd "$WORK/linked/resources/mcp/server.js"
tar -C "$WORK/linked" -czf "$ROOT/linked.tar.gz" quarvel resources
manifest linked 0.3.0 "$BASE/linked.tar.gz" "$(sign release "$ROOT/linked.tar.gz")"
EXE=$BUNDLE/quarvel session linked "$BASE/linked/updates/latest.json" "$CHECK" "$INSTALL"
answer linked 2 '"ok":false,"value":"Cannot install the update into .*: the archive holds an entry that is neither a file nor a folder: resources/mcp/server.js"'
[[ $(cd "$BUNDLE" && find . -type f -exec sha256sum {} + | sort) == "$OLD_BUNDLE" ]] ||
  fail "linked: the bundle changed"
EXE=$BUNDLE/quarvel session release "$BASE/release/updates/latest.json" "$CHECK" "$INSTALL"
answer release 2 '^\{"id":2,"ok":true,"value":null\}$'
# Exactly what the archive holds: the old server replaced, the stale file gone
# with its folder, the other folders new, no staging left.
mkdir -p "$WORK/expected"
tar -C "$WORK/expected" -xzf "$ROOT/release.tar.gz"
diff -r "$WORK/expected" "$BUNDLE" >"$WORK/release.diff" || fail "release: the bundle differs: $(head -5 "$WORK/release.diff")"
python3 "$SRC/cmake/icon_formats.py" "$BUNDLE/resources/icons" || fail "release: the icons"
desktop-file-validate "$BUNDLE/quarvel.desktop" || fail "release: the desktop entry"

echo "== installed and restarted into"
# A staging directory that a process which has ended left behind.
sh -c 'exit 0' &
wait $!
mkdir -p "$APP/.quarvel-update-$!-abandoned"
session good "$BASE/good/updates/latest.json" "$CHECK" "$INSTALL" \
  '{"id":3,"cmd":"plugin:resources|close","args":{"rid":{rid}}}' \
  '{"id":4,"cmd":"plugin:process|restart","args":{}}'
answer good 2 '^\{"id":2,"ok":true,"value":null\}$'
answer good 3 '^\{"id":3,"ok":true,"value":null\}$'
grep -qx '0.3.0 started with: ' "$WORK/restarted" 2>/dev/null ||
  fail "restart: the new version did not start ($(cat "$WORK/restarted" 2>/dev/null))"
cmp -s "$APP/quarvel-invoke" "$WORK/new/quarvel-invoke" || fail "install: the executable is not the new one"
cmp -s "$APP/data.bin" "$WORK/new/data.bin" || fail "install: data.bin differs"
[[ $(ls -A "$APP" | sort | tr '\n' ' ') == "README.txt data.bin quarvel-invoke " ]] ||
  fail "install: the directory holds $(ls -A "$APP")"
[[ $(stat -c %a "$APP/quarvel-invoke") == 755 ]] || fail "install: the executable's mode"
# The progress in its order, adding up to the archive; "quit" went out on the way.
python3 - "$WORK/good.events" "$SIZE" <<'PY' || fail "progress events"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
progress = [l["payload"] for l in lines if l.get("event") == "update-progress"]
assert progress[0] == {"event": "Started", "data": {"contentLength": int(sys.argv[2])}}, progress[0]
assert progress[-1] == {"event": "Finished"}, progress[-1]
middle = progress[1:-1]
assert len(middle) >= 2 and all(p["event"] == "Progress" for p in middle), middle
assert sum(p["data"]["chunkLength"] for p in middle) == int(sys.argv[2])
assert {"event": "menu-action", "payload": "quit"} in lines
PY

((failures == 0)) || {
  echo "$failures update check(s) failed" >&2
  exit 1
}
echo "update: all passed"
