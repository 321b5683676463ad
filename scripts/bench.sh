#!/usr/bin/env bash
# Runs every benchmark program that the bench build produced.
set -euo pipefail
dir="$1"
found=0
for b in "$dir"/bench-*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b") on $(nproc) cores"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built"
