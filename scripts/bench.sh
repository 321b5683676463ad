#!/usr/bin/env bash
# Runs every benchmark program that the bench build produced, then prints
# the goal table: every "GOAL | ..." line the programs printed (figure,
# floor, ratio, goal, verdict, cores, peak resident memory).
set -euo pipefail
dir="$1"
found=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for b in "$dir"/bench-*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b") on $(nproc) cores"
  "$b" | tee -a "$log"
done
[ "$found" = 1 ] || { echo "no benchmarks built"; exit 0; }
echo
echo "== goals ($(nproc) cores)"
grep '^GOAL | ' "$log" | sed 's/^GOAL | //' || echo "no goal measured"
