# Sourced by benchmark scripts that run the real app of an earlier revision
# beside this tree's. `revision_build REV BUILD` builds that revision's app
# once into BUILD/revisions/<commit>/build (later runs reuse it) and prints
# that directory. The revision's tree shares this tree's node_modules and
# SQLite sources.
revision_build() {
  local sha root
  sha=$(git rev-parse --verify "$1^{commit}")
  root=$(realpath "$2")/revisions/$sha
  if [[ ! -x $root/build/quarvel ]]; then
    rm -rf "$root"
    mkdir -p "$root/src/third_party"
    git archive "$sha" | tar -x -C "$root/src"
    ln -s "$PWD/node_modules" "$root/src/node_modules"
    ln -s "$PWD/third_party/sqlite" "$root/src/third_party/sqlite"
    echo "building the app of $(git rev-parse --short "$sha") in $root/build" >&2
    cmake -S "$root/src" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" -j "${JOBS:-3}" --target quarvel >&2
  fi
  echo "$root/build"
}

# `before_build BUILD`: the earlier app a benchmark measures beside this
# tree's, from BEFORE=<revision> (built by revision_build) or
# BEFORE_BUILD=<build directory>; exports BEFORE_BUILD as an absolute path,
# and BEFORE_LABEL for a revision.
before_build() {
  if [[ -n ${BEFORE:-} ]]; then
    BEFORE_BUILD=$(revision_build "$BEFORE" "$1")
    BEFORE_LABEL=$(git rev-parse --short "$BEFORE")
    export BEFORE_LABEL
  fi
  if [[ -n ${BEFORE_BUILD:-} ]]; then
    BEFORE_BUILD=$(realpath "$BEFORE_BUILD")
    export BEFORE_BUILD
  fi
}
