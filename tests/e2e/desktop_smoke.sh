#!/bin/sh
# Runs the desktop program under a display: it must start (no start-up
# failure report), create its product folder and map its main window, and
# still be running then; it is stopped afterwards. Every wait is bounded by a
# deadline, so a slow start only makes the test take longer.
# Usage: desktop_smoke.sh PATH_TO_TOVREN   (run under with_display.sh; uses xwininfo
# when it is installed to see the window)
set -u
program="$1"
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
# Home, data, config and cache folders of its own: the program never reads
# or writes the user's data (WebKit keeps the page's storage under the XDG
# data folder); the product folder is made in LOCALAPPDATA.
mkdir -p "$data/home" "$data/xdg-data" "$data/xdg-config" "$data/xdg-cache"
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ui/webkit-ubsan.supp" \
  HOME="$data/home" XDG_DATA_HOME="$data/xdg-data" XDG_CONFIG_HOME="$data/xdg-config" XDG_CACHE_HOME="$data/xdg-cache" \
  LOCALAPPDATA="$data" TOVREN_UPDATER_DISABLED=1 "$program" 2>"$data/stderr.txt" &
pid=$!
stopped=0
# True while the program runs (a child that ended but was not waited for is
# a zombie, which kill -0 would still report as present).
alive() {
  [ -r "/proc/$pid/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null
}
stop_program() {
  [ "$stopped" -eq 1 ] && return
  stopped=1
  kill -TERM "$pid" 2>/dev/null
  waited=0
  while alive && [ "$waited" -lt 40 ]; do
    sleep 0.25
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  stop_program
  rm -rf "$data"
}
trap cleanup EXIT
fail() {
  echo "$1"
  cat "$data/stderr.txt"
  exit 1
}

window_shown() {
  command -v xwininfo >/dev/null 2>&1 || return 0
  xwininfo -root -tree 2>/dev/null | grep -q '"Tovren"'
}

deadline=$(($(date +%s) + 60))
ready=0
while [ "$(date +%s)" -lt "$deadline" ]; do
  alive || fail "tovren ended early"
  if [ -d "$data/Tovren" ] && window_shown; then
    ready=1
    break
  fi
  sleep 0.25
done
[ "$ready" -eq 1 ] || fail "tovren did not create its product folder and show its window within 60 s"
# A moment for the page to load in the window; the program must still run.
sleep 1
alive || fail "tovren ended right after showing its window"
stop_program
if grep -q -e "could not start" -e "runtime error:" -e "ERROR: AddressSanitizer" "$data/stderr.txt"; then
  fail "tovren reported a failure on standard error"
fi
exit 0
