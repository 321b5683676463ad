#!/bin/sh
# Starts the real desktop program on a virtual display of its own, waits
# until its window shows the first-run screen, saves a screenshot of it, and
# stops the program again.
# The first-run screen is recognised by its "Create workspace" button, which
# is drawn disabled (the accent colour at half strength) until a password is
# typed: no other screen of the gate shows a large area of that colour.
# Every wait is bounded by a deadline rather than a count of tries, so a slow
# start (sanitizers, a loaded machine) only makes the test take longer.
# Usage: desktop_first_run_smoke.sh PATH_TO_TOVREN OUTPUT_FOLDER   (run
# under tests/e2e/with_display.sh, which gives it a display of its own)
# Needs xwininfo and ImageMagick (import, convert).
set -u
program="$1"
out="$2"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
data=$(mktemp -d)
shot="$out/desktop-first-run.png"
frame="$data/frame.png"
rm -f "$shot"
pid=""

# True while the process runs (a child that ended but was not waited for is
# a zombie, which kill -0 would still report as present).
alive() {
  [ -n "$1" ] && [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
stop() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null
  # Bounded wait for an orderly end; then the process is killed.
  waited=0
  while alive "$1" && [ "$waited" -lt 40 ]; do
    sleep 0.25
    waited=$((waited + 1))
  done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  stop "$pid"
  pid=""
  rm -rf "$data"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "$1"
  [ -s "$data/stderr.txt" ] && head -c 6000 "$data/stderr.txt"
  exit 1
}

# Folders of its own: the program never reads or writes the user's data
# (WebKit keeps the page's stored language under the XDG data folder), and
# it runs without the user's session bus.
for folder in home data config cache runtime appdata; do mkdir -p -m 700 "$data/$folder"; done
unset DBUS_SESSION_BUS_ADDRESS
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/webkit-ubsan.supp" \
  HOME="$data/home" XDG_DATA_HOME="$data/data" XDG_CONFIG_HOME="$data/config" XDG_CACHE_HOME="$data/cache" \
  XDG_RUNTIME_DIR="$data/runtime" LOCALAPPDATA="$data/appdata" TOVREN_UPDATER_DISABLED=1 \
  "$program" 2>"$data/stderr.txt" &
pid=$!

deadline=$(($(date +%s) + 90))
found=0
while [ "$(date +%s)" -lt "$deadline" ]; do
  alive "$pid" || fail "tovren ended before its first-run screen was drawn"
  # Nothing to look at until the main window is mapped.
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tovren"' && import -window root "$frame" 2>/dev/null; then
    pixels=$(convert "$frame" -fuzz 3% -fill black +opaque "rgb(133,181,176)" -fill white -opaque "rgb(133,181,176)" \
               -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0)
    if [ "${pixels:-0}" -ge 5000 ]; then
      found=1
      break
    fi
  fi
  sleep 0.5
done
[ -f "$frame" ] && cp "$frame" "$shot"
[ "$found" -eq 1 ] || fail "the first-run screen was not drawn within 90 s; last screenshot: $shot"
alive "$pid" || fail "tovren ended right after drawing its first-run screen"
stop "$pid"
pid=""
if grep -q -e "runtime error:" -e "ERROR: AddressSanitizer" -e "could not start" -e "-CRITICAL \*\*" -e "-WARNING \*\*" "$data/stderr.txt"; then
  fail "tovren reported a failure on standard error"
fi
echo "first-run screen drawn; screenshot: $shot"
exit 0
