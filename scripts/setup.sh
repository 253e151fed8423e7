#!/usr/bin/env bash
# Installs what the build and the tests need, only where it is missing, so it
# is quick when everything is present. Debian 12 packages and npm only.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libasio-dev nlohmann-json3-dev libbrotli-dev libssl-dev libcurl4-openssl-dev libarchive-dev minisign
  libsecret-1-dev gnome-keyring dbus dbus-bin dbus-x11
  openssl iproute2 util-linux procps
  libpq-dev postgresql postgresql-client postgresql-contrib
  libmariadb-dev mariadb-server mariadb-client
  libpg-query-dev libprotobuf-c-dev sqlite3
  openssh-server openssh-client netcat-openbsd dante-server tinyproxy
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-tidy-14
  xvfb xauth xdotool bc python3
  librsvg2-bin icnsutils icoutils desktop-file-utils
  fonts-ipafont-gothic fonts-noto-color-emoji
  chromium python3-openpyxl
  python3-django python3-psycopg2 python3-mysqldb
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; any node 20+ with npm will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node.js 20.19 or later (Debian 12's own is older).
node_ok=$(node -e 'const [a,b]=process.versions.node.split(".").map(Number); console.log(a>20||(a===20&&b>=19)?1:0)')
if [[ $node_ok != 1 ]]; then
  echo "Node.js $(node --version) is too old: the page's build needs 20.19 or later." >&2
  exit 1
fi

# npm packages: reinstall only when the lock file changed since the last install.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

# Node.js 22 for the tests that run the MCP server script as the app does.
node22=tests/tools/node22
if [[ ! -f $node22/node_modules/.package-lock.json || $node22/package-lock.json -nt $node22/node_modules/.package-lock.json ]]; then
  npm ci --prefix "$node22" --no-audit --no-fund
fi

bash scripts/fetch_sqlite.sh
# Five projects' shipped schemas for tests/integration/shipped_schemas.sh.
bash scripts/fetch_corpus.sh
