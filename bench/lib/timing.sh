# Sourced by benchmark scripts: wall time of one command and the median of
# several.
ms_of() {  # wall time in milliseconds of one run of a command (output discarded)
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
