#!/bin/sh
# Starts the real desktop program under a virtual display, waits until its
# window shows the first-run screen, and saves a screenshot of it.
# The first-run screen is recognised by its "Create workspace" button, which
# is drawn disabled (the accent colour at half strength) until a password is
# typed: no other screen of the gate shows a large area of that colour.
# Usage: desktop_first_run_smoke.sh PATH_TO_TOVREN OUTPUT_FOLDER
# Run it under xvfb-run (DISPLAY set, 1280x800x24); needs ImageMagick.
set -u
program="$1"
out="$2"
mkdir -p "$out"
data=$(mktemp -d)
shot="$out/desktop-first-run.png"
LOCALAPPDATA="$data" TOVREN_UPDATER_DISABLED=1 "$program" 2>"$data/stderr.txt" &
pid=$!
cleanup() {
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT

found=0
tries=0
while [ "$tries" -lt 60 ]; do
  tries=$((tries + 1))
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "tovren ended before its first-run screen was drawn"
    cat "$data/stderr.txt"
    exit 1
  fi
  import -window root "$shot" 2>/dev/null || continue
  pixels=$(convert "$shot" -fill black +opaque "rgb(133,181,176)" -fill white -opaque "rgb(133,181,176)" \
             -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0)
  if [ "${pixels:-0}" -ge 5000 ]; then
    found=1
    break
  fi
done
if [ "$found" -ne 1 ]; then
  echo "the first-run screen was not drawn within 30 s; last screenshot: $shot"
  exit 1
fi
echo "first-run screen drawn; screenshot: $shot"
exit 0
