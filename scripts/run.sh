#!/usr/bin/env bash
# Starts the desktop program; without a display it starts one under Xvfb
# and says how to look at the invisible window and how to stop it.
# Without a session bus (as under Xvfb) the program keeps GTK's settings in
# memory for the run, so it starts and shows its file dialogs quietly.
# The program (with its virtual display) runs as the terminal's foreground
# process group of its own (scripts/foreground.pl), so that Ctrl+C stops it
# without make reporting the stop as a failure.
set -euo pipefail
program="$1"; shift || true
foreground="$(dirname "$0")/foreground.pl"
if [ ! -x "$program" ]; then
  echo "Tovren: $program has not been built." >&2
  exit 1
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec perl "$foreground" "$program" "$@"
fi
# xvfb-run gives the command the display's DISPLAY and XAUTHORITY.
exec perl "$foreground" xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  echo "Tovren: there is no display here, so the window runs invisibly on the virtual display $DISPLAY (Xvfb)." >&2
  echo "  To look at it (ImageMagick): DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root tovren.png" >&2
  echo "  To stop it: Ctrl+C here (it ends the program and the virtual display)." >&2
  exec "$0" "$@"' "$program" "$@"
