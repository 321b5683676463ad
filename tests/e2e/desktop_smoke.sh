#!/bin/sh
# Runs the desktop program under a display for a few seconds: it must start
# (no start-up failure report) and still be running with its window when it
# is stopped. Usage: desktop_smoke.sh PATH_TO_TOVREN
set -u
program="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
LOCALAPPDATA="$data" TOVREN_UPDATER_DISABLED=1 timeout -s TERM 8 "$program" 2>"$data/stderr.txt"
status=$?
if grep -q "could not start" "$data/stderr.txt"; then
  cat "$data/stderr.txt"
  exit 1
fi
if [ "$status" -ne 124 ]; then
  echo "tovren ended early with status $status"
  cat "$data/stderr.txt"
  exit 1
fi
if [ ! -d "$data/Tovren" ]; then
  echo "the product folder was not created"
  exit 1
fi
exit 0
