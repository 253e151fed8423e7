# Helpers shared by the server scripts; sourced, not run.
# Every server lives in a temporary directory given by the caller and listens
# on loopback only.

die() {
  echo "$*" >&2
  exit 1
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
