#!/usr/bin/env bash
# Runs the coverage-guided fuzz targets of a fuzz build folder (make fuzz) and
# prints, per target: wall and CPU seconds, executions, coverage (edges and
# features), corpus size and findings.
#
# Usage: fuzz.sh BUILD_DIR [--seconds N] [--jobs J] [--targets a,b,...]
#                          [--campaign CPU_SECONDS] [--summary]
#   --seconds N      each target runs N seconds (default 60);
#   --jobs J         at most J targets run at a time (default: the cores);
#   --targets LIST   only these targets (default: every one the build has);
#   --campaign S     keep J runs of N seconds going, each for the target
#                    with the least CPU time so far, until every chosen
#                    target has used S CPU seconds in total (counted over
#                    earlier runs too), keeping its corpus between runs;
#   --summary        only print the totals of every run so far.
#
# Each target runs as one libFuzzer process in fork mode (one child at a
# time), so that a finding is saved and the search goes on. Everything stays
# in BUILD_DIR/fuzz: corpus/<target> (the growing corpus; the seed and
# regression folders in the tree are read but never written), findings/<target>
# (crash-, leak-, timeout- and oom- inputs), logs/<target>.log of the last run,
# and ledger.tsv with one line per run, from which the totals are summed.
# The exit status is 1 when any finding exists.
set -euo pipefail

usage() {
  sed -n '6,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 1 ] || usage
build_dir=$(cd "$1" && pwd)
shift
seconds=60
jobs=$(nproc)
only=""
campaign=0
summary_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --targets) only=$2; shift 2 ;;
    --campaign) campaign=$2; shift 2 ;;
    --summary) summary_only=1; shift ;;
    *) usage ;;
  esac
done

fuzz_dir=$build_dir/fuzz
manifest=$fuzz_dir/targets.tsv
ledger=$fuzz_dir/ledger.tsv
if [ ! -f "$manifest" ]; then
  echo "fuzz.sh: $manifest is missing: configure the build with -DTOVREN_FUZZ=ON" >&2
  exit 2
fi
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/findings" "$fuzz_dir/logs"
touch "$ledger"

declare -A program dict max_len inputs
targets=()
while IFS=$'\t' read -r name path d m i; do
  [ -n "$name" ] || continue
  if [ -n "$only" ] && [[ ",$only," != *",$name,"* ]]; then
    continue
  fi
  targets+=("$name")
  program[$name]=$path
  dict[$name]=$d
  max_len[$name]=$m
  inputs[$name]=$i
done <"$manifest"
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz target matches" >&2
  exit 2
fi

findings_of() {
  find "$fuzz_dir/findings/$1" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) 2>/dev/null | wc -l
}

corpus_of() {
  find "$fuzz_dir/corpus/$1" -maxdepth 1 -type f 2>/dev/null | wc -l
}

# CPU seconds a target has used over every run in the ledger.
cpu_of() {
  awk -F'\t' -v t="$1" '$2 == t { s += $4 } END { printf "%d\n", s }' "$ledger"
}

# One run of one target; appends its line to the ledger.
run_target() {
  local name=$1 secs=$2
  local corpus=$fuzz_dir/corpus/$name findings=$fuzz_dir/findings/$name
  local log=$fuzz_dir/logs/$name.log times=$fuzz_dir/logs/$name.time
  mkdir -p "$corpus" "$findings"
  local args=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
    -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048
    -artifact_prefix="$findings/" "$corpus")
  [ "${dict[$name]}" = "-" ] || args=(-dict="${dict[$name]}" "${args[@]}")
  [ "${max_len[$name]}" = "-" ] || args=(-max_len="${max_len[$name]}" "${args[@]}")
  if [ "${inputs[$name]}" != "-" ]; then
    local folders
    IFS=, read -r -a folders <<<"${inputs[$name]}"
    args+=("${folders[@]}")
  fi
  local before
  before=$(findings_of "$name")
  local start=$SECONDS
  /usr/bin/time -f '%U %S' -o "$times" "${program[$name]}" "${args[@]}" >"$log" 2>&1 || true
  local wall=$((SECONDS - start))
  local cpu
  cpu=$(awk 'END { printf "%d\n", $1 + $2 }' "$times")
  # The last status line of the fork mode: "#N: cov: C ft: F corp: K ...".
  local status execs cov ft
  status=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true)
  execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$status")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
  local after
  after=$(findings_of "$name")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$name" "$wall" "$cpu" \
    "${execs:-0}" "${cov:-0}" "${ft:-0}" "$(corpus_of "$name")" "$((after - before))" >>"$ledger"
}

run_all() {
  local secs=$1
  shift
  local running=0
  for name in "$@"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    run_target "$name" "$secs" &
    running=$((running + 1))
  done
  wait
}

print_last_run() {
  printf '%-26s %6s %6s %12s %6s %7s %7s %9s\n' target wall_s cpu_s executions cov ft corpus findings
  for name in "$@"; do
    awk -F'\t' -v t="$name" -v total="$(findings_of "$name")" '$2 == t { l = $0 } END {
      split(l, f, "\t");
      printf "%-26s %6d %6d %12d %6d %7d %7d %4d new %d\n", t, f[3], f[4], f[5], f[6], f[7], f[8], f[9], total }' "$ledger"
  done
}

print_totals() {
  printf '%-26s %5s %8s %14s %6s %7s %7s %9s\n' target runs cpu_s executions cov ft corpus findings
  for name in "$@"; do
    awk -F'\t' -v t="$name" -v total="$(findings_of "$name")" '$2 == t {
        runs++; cpu += $4; execs += $5; cov = $6; ft = $7; corpus = $8 } END {
      printf "%-26s %5d %8d %14d %6d %7d %7d %9d\n", t, runs, cpu, execs, cov, ft, corpus, total }' "$ledger"
  done
}

if [ "$summary_only" -eq 1 ]; then
  print_totals "${targets[@]}"
elif [ "$campaign" -gt 0 ]; then
  # Keeps `jobs` runs going: each free slot takes the target with the least
  # CPU time so far among those below the goal and not running.
  declare -A running=()
  while :; do
    for pid in "${!running[@]}"; do
      kill -0 "$pid" 2>/dev/null || unset "running[$pid]"
    done
    next=""
    least=$campaign
    for name in "${targets[@]}"; do
      busy=0
      for pid in "${!running[@]}"; do
        [ "${running[$pid]}" != "$name" ] || busy=1
      done
      [ "$busy" -eq 0 ] || continue
      used=$(cpu_of "$name")
      if [ "$used" -lt "$least" ]; then
        least=$used
        next=$name
      fi
    done
    if [ -n "$next" ] && [ ${#running[@]} -lt "$jobs" ]; then
      echo "campaign: $next ($least of $campaign CPU seconds) runs $seconds s"
      run_target "$next" "$seconds" &
      running[$!]=$next
      continue
    fi
    [ ${#running[@]} -gt 0 ] || break
    wait -n || true
  done
  print_totals "${targets[@]}"
else
  run_all "$seconds" "${targets[@]}"
  print_last_run "${targets[@]}"
fi

total=0
for name in "${targets[@]}"; do
  total=$((total + $(findings_of "$name")))
done
if [ "$total" -gt 0 ]; then
  echo "findings: $total input(s) under $fuzz_dir/findings" >&2
  exit 1
fi
