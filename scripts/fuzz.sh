#!/usr/bin/env bash
# Runs the coverage-guided fuzz targets of a fuzz build folder (make fuzz) and
# prints, per target: wall and CPU seconds, executions, coverage (edges and
# features), corpus size and findings.
#
# Usage: fuzz.sh BUILD_DIR [--seconds N] [--jobs J] [--targets a,b,...]
#                          [--campaign CPU_SECONDS] [--until TIME]
#                          [--state DIR] [--summary]
#   --seconds N      each target runs N seconds (default 60);
#   --jobs J         at most J targets run at a time (default: the cores);
#   --targets LIST   only these targets (default: every one the build has);
#   --campaign S     keep J runs of N seconds going, each for the target
#                    with the least CPU time so far, until every chosen
#                    target has used S CPU seconds in total (counted over
#                    earlier runs too), keeping its corpus between runs;
#   --until TIME     start no run after TIME (anything `date -d` reads) and
#                    cut every run short so that it ends by then;
#   --state DIR      the campaign's lasting state (default $TOVREN_FUZZ_STATE,
#                    else ~/.cache/tovren-fuzz);
#   --summary        only print the totals of every run so far.
#
# Each target runs as one libFuzzer process in fork mode (one child at a
# time), so that a finding is saved and the search goes on. The state folder
# lies outside the build folder and the tree, so that `make clean` keeps it
# and a later campaign goes on where this one stopped: corpus/<target> (the
# growing corpus; the seed and regression folders in the tree are read but
# never written), findings/<target> (crash-, leak-, timeout- and oom-
# inputs; once a finding is mended and its input is a regression case, it
# moves to findings/<target>/fixed), logs/<target>.log of the last run, and
# ledger.tsv with one line per run (its CPU seconds, executions, coverage,
# corpus size and new findings), from which the totals are summed. SIGINT or SIGTERM stops every run and
# still writes its line. The exit status is 1 when any finding exists.
set -euo pipefail

usage() {
  sed -n '6,19p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 1 ] || usage
build_dir=$(cd "$1" && pwd)
shift
seconds=60
jobs=$(nproc)
only=""
campaign=0
until=""
state=${TOVREN_FUZZ_STATE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovren-fuzz}
summary_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --targets) only=$2; shift 2 ;;
    --campaign) campaign=$2; shift 2 ;;
    --until) until=$(date -d "$2" +%s); shift 2 ;;
    --state) state=$2; shift 2 ;;
    --summary) summary_only=1; shift ;;
    *) usage ;;
  esac
done

manifest=$build_dir/fuzz/targets.tsv
mkdir -p "$state"
fuzz_dir=$(cd "$state" && pwd)
ledger=$fuzz_dir/ledger.tsv
if [ ! -f "$manifest" ]; then
  echo "fuzz.sh: $manifest is missing: configure the build with -DTOVREN_FUZZ=ON" >&2
  exit 2
fi
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/findings" "$fuzz_dir/logs"
# Stack traces of findings name their functions and lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for tool in llvm-symbolizer-16 llvm-symbolizer-14 llvm-symbolizer; do
    if command -v "$tool" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH
      ASAN_SYMBOLIZER_PATH=$(command -v "$tool")
      break
    fi
  done
fi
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

# One run of one target; appends its line to the ledger. Runs in its own
# process group (the runner sets job control), so that stopping the runner
# reaches the fuzzer and its forked child; the CPU time is that of the
# fuzzer and every child it reaped, as the shell's `times` reports it.
run_target() {
  # A stop reaches the fuzzer through the process group; this shell waits
  # until it has gone.
  trap ':' TERM INT
  local name=$1 secs=$2
  local corpus=$fuzz_dir/corpus/$name findings=$fuzz_dir/findings/$name
  local log=$fuzz_dir/logs/$name.log times=$fuzz_dir/logs/$name.times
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
  "${program[$name]}" "${args[@]}" >"$log" 2>&1 &
  local fuzzer=$!
  wait "$fuzzer" || true
  while kill -0 "$fuzzer" 2>/dev/null; do
    wait "$fuzzer" || true
  done
  trap - TERM INT
  local wall=$((SECONDS - start))
  # `times` prints the shell's own times, then those of its reaped children;
  # it runs in this shell (a pipe or substitution would fork and count none).
  times >"$times"
  local cpu
  cpu=$(awk 'NR == 2 {
    n = split($0, f, /[ms ]+/); printf "%d\n", f[1] * 60 + f[2] + f[3] * 60 + f[4] }' "$times")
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

# Seconds the next run may take: the asked length, cut to the deadline.
run_length() {
  local secs=$seconds
  if [ -n "$until" ]; then
    local left=$((until - $(date +%s)))
    [ "$left" -ge "$secs" ] || secs=$left
  fi
  echo "$secs"
}

# Stopping: every running run's process group gets SIGTERM; the fuzzers stop,
# their lines are written, and the totals are printed.
stopping=0
declare -A running=()
stop_runs() {
  stopping=1
  for pid in "${!running[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
}
set -m
trap stop_runs TERM INT

run_all() {
  local secs
  secs=$(run_length)
  for name in "$@"; do
    while [ ${#running[@]} -ge "$jobs" ]; do
      wait -n || true
      reap
    done
    [ "$stopping" -eq 0 ] || break
    run_target "$name" "$secs" &
    running[$!]=$name
  done
  while [ ${#running[@]} -gt 0 ]; do
    wait -n || true
    reap
  done
}

# Forgets the runs that have ended.
reap() {
  for pid in "${!running[@]}"; do
    kill -0 "$pid" 2>/dev/null || unset "running[$pid]"
  done
}

print_last_run() {
  printf '%-26s %6s %6s %12s %6s %7s %7s %9s\n' target wall_s cpu_s executions cov ft corpus findings
  for name in "$@"; do
    awk -F'\t' -v t="$name" -v total="$(findings_of "$name")" '$2 == t { l = $0 } END {
      split(l, f, "\t");
      printf "%-26s %6d %6d %12d %6d %7d %7d %4d new %d\n", t, f[3], f[4], f[5], f[6], f[7], f[8], f[9], total }' "$ledger"
  done
}

# Per target over every run: CPU seconds, executions, the last coverage and
# corpus size, the findings of all runs and those not yet mended.
print_totals() {
  printf '%-26s %5s %8s %14s %6s %7s %7s %6s %5s\n' target runs cpu_s executions cov ft corpus found open
  for name in "$@"; do
    awk -F'\t' -v t="$name" -v open="$(findings_of "$name")" '$2 == t {
        runs++; cpu += $4; execs += $5; cov = $6; ft = $7; corpus = $8; found += $9 } END {
      printf "%-26s %5d %8d %14d %6d %7d %7d %6d %5d\n", t, runs, cpu, execs, cov, ft, corpus, found, open }' "$ledger"
  done
}

if [ "$summary_only" -eq 1 ]; then
  print_totals "${targets[@]}"
elif [ "$campaign" -gt 0 ]; then
  # Keeps `jobs` runs going: each free slot takes the target with the least
  # CPU time so far among those below the goal and not running.
  while :; do
    reap
    next=""
    least=$campaign
    length=$(run_length)
    if [ "$stopping" -eq 0 ] && [ "$length" -ge 10 ]; then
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
    fi
    if [ -n "$next" ] && [ ${#running[@]} -lt "$jobs" ]; then
      echo "campaign: $next ($least of $campaign CPU seconds) runs $length s"
      run_target "$next" "$length" &
      running[$!]=$next
      continue
    fi
    [ ${#running[@]} -gt 0 ] || break
    wait -n || true
  done
  print_totals "${targets[@]}"
else
  run_all "${targets[@]}"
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
