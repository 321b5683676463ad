#!/bin/sh
# Runs a command on a virtual display of its own and answers the command's
# exit status. Xvfb is started with -displayfd, so the server itself picks a
# free display number: tests running side by side never share or race for
# one (xvfb-run -a picks a number before its server takes it, and a server
# started meanwhile by another test can take it first). The display is
# stopped afterwards.
# Usage: with_display.sh COMMAND [ARGUMENT ...]
set -u
folder=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.txt" &
xvfb_pid=$!
deadline=$(($(date +%s) + 30))
while [ ! -s "$folder/display" ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    cat "$folder/xvfb.txt"
    echo "Xvfb did not start"
    exit 1
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "Xvfb did not open a display within 30 s"
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$folder/display")"
export DISPLAY
unset XAUTHORITY WAYLAND_DISPLAY
"$@"
status=$?
exit "$status"
