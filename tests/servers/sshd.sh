#!/usr/bin/env bash
# Starts and stops two throw-away OpenSSH servers on loopback (a target and a
# jump host) and an `ssh -D` SOCKS5 proxy through the target.
#
#   eval "$(tests/servers/sshd.sh start DIR)"   # prints export lines
#   tests/servers/sshd.sh stop DIR
#
# See tests/servers/README.md for the variables. sshd checks passwords only as
# root, so this needs root; the test users exist only inside the servers' own
# mount namespace (lib.sh `with_accounts`).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

START_SECONDS=20
STOP_SECONDS=10

server_args "$@"
SSHDIR=$DIR/sshd

write_config() {  # name port
  cat >"$SSHDIR/$1.conf" <<CONF
Port $2
ListenAddress 127.0.0.1
HostKey $SSHDIR/$1_host_key
PidFile $SSHDIR/$1.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $SSHDIR/authorized/%u
StrictModes no
PermitRootLogin no
AllowUsers quarvel-pw quarvel-key
AllowTcpForwarding yes
AllowStreamLocalForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
MaxStartups 50:30:100
LogLevel VERBOSE
CONF
}

launch_sshd() {  # name port
  write_config "$1" "$2"
  setsid bash -c "$(declare -f with_accounts); with_accounts \"\$@\"" sh "$DIR" \
    /usr/sbin/sshd -D -f "$SSHDIR/$1.conf" -E "$SSHDIR/$1.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$SSHDIR/$1.server.pid"
}
launch_target() { launch_sshd target "$1"; }
launch_jump() { launch_sshd jump "$1"; }

# `ssh -D`: a SOCKS5 proxy without authentication, through the target.
launch_socks() {  # port
  setsid ssh -N -F /dev/null -D "127.0.0.1:$1" -o BatchMode=yes -o StrictHostKeyChecking=yes \
    -o UserKnownHostsFile="$SSHDIR/known_hosts" -o GlobalKnownHostsFile=/dev/null \
    -o ExitOnForwardFailure=yes -i "$SSHDIR/client/id_plain" -o IdentitiesOnly=yes \
    -p "$TARGET_PORT" -l quarvel-key 127.0.0.1 </dev/null >/dev/null 2>"$SSHDIR/socks.log" &
  echo $! >"$SSHDIR/socks.pid"
}

start() {
  [[ -f $SSHDIR/env ]] && die "sshd already runs in $SSHDIR"
  make_accounts "$DIR"
  mkdir -p "$SSHDIR/authorized" "$SSHDIR/client"
  chmod 0755 "$SSHDIR" "$SSHDIR/authorized"
  ssh-keygen -q -t ed25519 -N '' -C target -f "$SSHDIR/target_host_key"
  ssh-keygen -q -t ed25519 -N '' -C jump -f "$SSHDIR/jump_host_key"
  local passphrase
  passphrase=$(random_secret)
  ssh-keygen -q -t ed25519 -N '' -C plain -f "$SSHDIR/client/id_plain"
  ssh-keygen -q -t ed25519 -N "$passphrase" -C locked -f "$SSHDIR/client/id_locked"
  cat "$SSHDIR/client/id_plain.pub" "$SSHDIR/client/id_locked.pub" >"$SSHDIR/authorized/quarvel-key"
  chmod 0644 "$SSHDIR/authorized/quarvel-key"

  local port jump_port socks_port
  port=$(start_on_free_port sshd "$SSHDIR/target.server.pid" launch_target) ||
    die "sshd did not start: $(tail -5 "$SSHDIR/target.log" 2>/dev/null)"
  jump_port=$(start_on_free_port sshd "$SSHDIR/jump.server.pid" launch_jump) ||
    die "sshd did not start: $(tail -5 "$SSHDIR/jump.log" 2>/dev/null)"
  {
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$SSHDIR/target_host_key.pub")"
    echo "[127.0.0.1]:$jump_port $(cut -d' ' -f1,2 "$SSHDIR/jump_host_key.pub")"
  } >"$SSHDIR/known_hosts"
  TARGET_PORT=$port
  socks_port=$(start_on_free_port "ssh -D" "$SSHDIR/socks.pid" launch_socks) ||
    die "ssh -D did not start: $(tail -5 "$SSHDIR/socks.log")"

  cat >"$SSHDIR/env" <<ENV
export QUARVEL_SSH_HOST=127.0.0.1
export QUARVEL_SSH_PORT=$port
export QUARVEL_SSH_JUMP_PORT=$jump_port
export QUARVEL_SSH_PASSWORD_USER=quarvel-pw
export QUARVEL_SSH_PASSWORD=$ACCOUNT_PASSWORD
export QUARVEL_SSH_KEY_USER=quarvel-key
export QUARVEL_SSH_KEY=$SSHDIR/client/id_plain
export QUARVEL_SSH_LOCKED_KEY=$SSHDIR/client/id_locked
export QUARVEL_SSH_PASSPHRASE=$passphrase
export QUARVEL_SSH_KNOWN_HOSTS=$SSHDIR/known_hosts
export QUARVEL_SSH_SOCKS_PORT=$socks_port
ENV
  cat "$SSHDIR/env"
}

stop() {
  [[ -d $SSHDIR ]] || return 0
  stop_pidfile "$SSHDIR/socks.pid" "$STOP_SECONDS"
  stop_pidfile "$SSHDIR/target.pid" "$STOP_SECONDS"
  stop_pidfile "$SSHDIR/jump.pid" "$STOP_SECONDS"
  stop_pidfile "$SSHDIR/target.server.pid" "$STOP_SECONDS"
  stop_pidfile "$SSHDIR/jump.server.pid" "$STOP_SECONDS"
  rm -rf "$SSHDIR"
}

"$cmd"
