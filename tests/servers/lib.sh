# Helpers shared by the server scripts; sourced, not run.
# Every server lives in a temporary directory given by the caller and listens
# on loopback only.

die() {
  echo "$*" >&2
  exit 1
}

# The command line every server script takes, `start|stop DIR`: sets `cmd` to
# the script's function to run last ("$cmd") and `DIR` to the directory,
# made if missing and absolute.
server_args() {
  (($# == 2)) && [[ $1 == start || $1 == stop ]] || die "usage: $0 start|stop DIR"
  cmd=$1
  DIR=$(mkdir -p "$2" && cd "$2" && pwd)
}

# Prints a TCP port that nothing listens on right now. Another process may take
# it before the server binds, so callers retry start-up with a fresh port.
free_port() {
  local used port
  used=$(ss -Htln 2>/dev/null | awk '{print $4}' | sed 's/.*://' | sort -u)
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    grep -qx "$port" <<<"$used" || {
      echo "$port"
      return 0
    }
  done
  die "no free port found"
}

# A throw-away certificate authority and a server certificate it signed, in
# DIR/tls (made once per DIR). The certificate names "localhost" only, so that
# full verification passes for localhost and fails for 127.0.0.1.
make_tls() {
  mkdir -p "$1"
  # Servers started side by side share the directory: one makes it, the
  # others wait for it under the lock.
  (
    flock 9
    [[ -f $1/tls/server.crt ]] && exit 0
    local dir
    dir=$(mktemp -d "$1/.tls.XXXXXX")
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 \
      -subj "/CN=Quarvel Test CA" -keyout ca.key -out ca.crt \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3 \
      -extfile server.ext -out server.crt 2>/dev/null
    rm -f server.csr server.ext ca.srl
    chmod 0755 "$dir"
    mv "$dir" "$1/tls"
  ) 9>"$1/.tls.lock" || die "cannot make the test certificates"
}

# Waits up to $2 seconds for the command "$3..." to succeed.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

random_secret() {
  openssl rand -hex 16
}

# Test accounts for the servers that check system passwords (sshd, dante):
# copies of passwd, shadow and group in DIR/accounts with the test users added.
# `with_accounts` bind-mounts them over /etc inside a mount namespace of the
# server's own, so the machine's real accounts are never changed. Needs root.
ACCOUNT_UIDS=(64201 64202 64203)
make_accounts() {
  (($(id -u) == 0)) || die "the test accounts need root (a private mount namespace)"
  mkdir -p "$1"
  (
    flock 9
    [[ -f $1/accounts/env ]] && exit 0
    local dir password proxy_password
    dir=$(mktemp -d "$1/.accounts.XXXXXX")
    password=$(random_secret)
    proxy_password=$(random_secret)
    cp /etc/passwd /etc/shadow /etc/group "$dir/"
    add_user() {  # name uid password-hash
      echo "$1:x:$2:$2:Quarvel test:/nonexistent:/bin/sh" >>"$dir/passwd"
      echo "$1:$3:19000:0:99999:7:::" >>"$dir/shadow"
      echo "$1:x:$2:" >>"$dir/group"
    }
    add_user quarvel-pw "${ACCOUNT_UIDS[0]}" "$(openssl passwd -6 "$password")"
    add_user quarvel-key "${ACCOUNT_UIDS[1]}" '*'
    add_user quarvel-proxy "${ACCOUNT_UIDS[2]}" "$(openssl passwd -6 "$proxy_password")"
    chmod 0644 "$dir/passwd" "$dir/group"
    chmod 0640 "$dir/shadow"
    cat >"$dir/env" <<ENV
ACCOUNT_PASSWORD=$password
ACCOUNT_PROXY_PASSWORD=$proxy_password
ENV
    chmod 0755 "$dir"
    mv "$dir" "$1/accounts"
  ) 9>"$1/.accounts.lock" || die "cannot make the test accounts"
  . "$1/accounts/env"
}

# Runs "$2..." with the accounts of DIR ($1) in place of the system's, and a
# fresh /run of its own holding the empty directory sshd wants.
with_accounts() {
  local accounts=$1/accounts
  shift
  exec unshare -m sh -c '
    a=$1; shift
    mount --bind "$a/passwd" /etc/passwd && mount --bind "$a/shadow" /etc/shadow &&
      mount --bind "$a/group" /etc/group &&
      mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec "$@"' sh "$accounts" "$@"
}

# Succeeds once something listens on TCP port $1 of 127.0.0.1.
listening() {
  ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}

# Succeeds once port $1 is listened on, or once the process whose id is in
# file $2 has ended.
listening_or_gone() {
  listening "$1" || ! kill -0 "$(cat "$2")" 2>/dev/null
}

# Succeeds when the process whose id is in file $2, or a child of it, is what
# listens on port $1: another process that took the free port first would
# otherwise pass for the server, which then fails to bind.
listening_as() {
  local pid owner
  pid=$(cat "$2" 2>/dev/null) || return 1
  for owner in $(ss -Htlnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2); do
    # The parent's id is the second field after the name in brackets, which may hold spaces.
    [[ $owner == "$pid" || $(sed 's/.*) //' "/proc/$owner/stat" 2>/dev/null | cut -d' ' -f2) == "$pid" ]] && return 0
  done
  return 1
}

# Starts a server on a free port and prints the port: "$3 PORT" launches it in
# the background and writes its pid to file $2. Another process may take the
# port first, so a failed start is tried again on a fresh one.
start_on_free_port() {  # name pidfile launcher
  local port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$3" "$port"
    if wait_for "$1" "$START_SECONDS" listening_or_gone "$port" "$2" && listening_as "$port" "$2"; then
      echo "$port"
      return 0
    fi
    stop_pidfile "$2" 2
  done
  return 1
}

# Ends the process whose id is in file $1, waiting up to $2 seconds before
# KILL; with a third argument "group", the whole process group it leads.
stop_pidfile() {
  [[ -f $1 ]] || return 0
  local pid target end
  pid=$(cat "$1")
  target=$pid
  [[ ${3:-} == group ]] && target=-$pid
  kill -TERM -- "$target" 2>/dev/null || true
  end=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  kill -KILL -- "$target" 2>/dev/null || true
}
