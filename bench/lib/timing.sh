# Sourced by benchmark scripts: wall time of one command, the median and the
# spread of several, the ratio of two figures and the machine's load.

# Wall time in milliseconds, to a tenth, of one run of a command (output
# discarded). Bash's own clock: `date` started at either end of the interval
# would put its own start-up (a few milliseconds, more under load) into every
# figure, ours and the reference's alike, pulling their ratio toward 1.
ms_of() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null
  end=${EPOCHREALTIME/./}
  local us=$((end - start))
  printf '%d.%d\n' $((us / 1000)) $((us % 1000 / 100))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
spread() { printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd '-'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
load() { printf '%s (%s CPUs)' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"; }
