#!/usr/bin/env bash
# Where a build's time went, from its .ninja_log: the time of each kind of
# step (compiling the programs' own code, compiling the tests, linking,
# archiving, the rest), and the slowest steps.
#   scripts/build-steps.sh [BUILD_DIR] [COUNT]    (default build-test, 25)
# The log keeps the last run of every step: measure a fresh build folder, or
# one whose every step ran again. Times are each step's wall time, so a busy
# machine lengthens them all.
set -euo pipefail
steps=$(mktemp)
trap 'rm -f "$steps"' EXIT
dir=${1:-build-test}
count=${2:-25}
log=$dir/.ninja_log
if [[ ! -f $log ]]; then
  echo "no $log: build in $dir first" >&2
  exit 1
fi
awk -F'\t' -v count="$count" '
  /^#/ { next }
  # A custom command with several outputs has one line per output.
  { key = $1 "\t" $2 "\t" $5; if (key in seen) next; seen[key] = 1; last[$4] = $2 - $1 }
  END {
    for (out in last) {
      ms = last[out]
      if (out ~ /\.(o|gch)$/ && out ~ /^tests\//) kind = "compile tests"
      else if (out ~ /\.(o|gch)$/ && out ~ /^src\//) kind = "compile src"
      else if (out ~ /\.(o|gch)$/) kind = "compile other"
      else if (out ~ /\.a$/) kind = "archive"
      else if (out ~ /^(bin|tests|fuzz)\/[^\/]+$/) kind = "link"
      else kind = "other"
      total += ms; by[kind] += ms; steps[kind]++
      print ms "\t" out > "/dev/stderr"
    }
    printf "%-14s %6s %9s %6s\n", "kind", "steps", "seconds", "share"
    for (kind in by) printf "%-14s %6d %9.1f %5.1f%%\n", kind, steps[kind], by[kind] / 1000, 100 * by[kind] / total
    printf "%-14s %6s %9.1f\n", "all", "", total / 1000
  }
' "$log" 2> "$steps"
echo
echo "slowest $count steps:"
sort -rn "$steps" | head -n "$count" | awk -F'\t' '{ printf "%8.1f s  %s\n", $1 / 1000, $2 }'
