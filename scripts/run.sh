#!/usr/bin/env bash
# Starts the desktop program; without a display it starts one under Xvfb.
# Without a session bus (as under Xvfb) the program keeps GTK's settings in
# memory for the run, so it starts and shows its file dialogs quietly.
set -euo pipefail
program="$1"; shift || true
if [ ! -x "$program" ]; then
  echo "Tovren: $program has not been built." >&2
  exit 1
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$@"
