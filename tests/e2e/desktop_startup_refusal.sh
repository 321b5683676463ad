#!/bin/sh
# Runs the desktop program under a display on a product folder that other
# users may write to (mode 0777), or (KIND "link") on one that is a link to
# another folder: it must not start. Its start-up report names the folder and
# what to do on standard error and in the error box captioned "Tovren could
# not start", which stays until it is dismissed (the picture of the display
# then is saved); dismissed, the program ends with status 1 and has made
# nothing in the folder (nor through the link) nor changed its mode. Every
# wait is bounded by a deadline.
# Usage: desktop_startup_refusal.sh PATH_TO_TOVREN PICTURE.png [KIND]   (run
# under with_display.sh; needs xwininfo, xdotool and ImageMagick's import)
set -u
program="$1"
picture="$2"
kind="${3:-writable}"
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
mkdir -p "$data/home" "$data/xdg-data" "$data/xdg-config" "$data/xdg-cache"
if [ "$kind" = link ]; then
  mkdir -p "$data/elsewhere"
  chmod 0700 "$data/elsewhere"
  ln -s "$data/elsewhere" "$data/Tovren"
else
  mkdir -p "$data/Tovren"
  chmod 0777 "$data/Tovren"
fi
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ui/webkit-ubsan.supp" \
  HOME="$data/home" XDG_DATA_HOME="$data/xdg-data" XDG_CONFIG_HOME="$data/xdg-config" XDG_CACHE_HOME="$data/xdg-cache" \
  LOCALAPPDATA="$data" TOVREN_UPDATER_DISABLED=1 "$program" 2>"$data/stderr.txt" &
pid=$!
cleanup() {
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
fail() {
  echo "$1"
  cat "$data/stderr.txt"
  exit 1
}
for tool in xwininfo xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

caption="Tovren could not start"
deadline=$(($(date +%s) + 60))
until xwininfo -root -tree 2>/dev/null | grep -q "\"$caption\""; do
  kill -0 "$pid" 2>/dev/null || fail "tovren ended without showing its error box"
  [ "$(date +%s)" -lt "$deadline" ] || fail "no window captioned \"$caption\" within 60 s"
  sleep 0.25
done
sleep 0.5
import -window root "$picture" || fail "no picture of the display"
kill -0 "$pid" 2>/dev/null || fail "tovren ended before its error box was dismissed"

# Dismissed with its one button, the program ends with status 1.
window=$(xdotool search --name "$caption" | head -n 1)
xdotool windowfocus --sync "$window" key Return
deadline=$(($(date +%s) + 20))
while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 0.25
done
wait "$pid"
status=$?
[ "$status" -eq 1 ] || fail "tovren ended with status $status, not 1"

folder="$data/Tovren"
if [ "$kind" = link ]; then
  expected=$(printf '%s\n%s\n%s' "Tovren could not start." \
    "A folder where Tovren keeps its data, \"$folder\", is a link to another place, and Tovren does not follow links it did not make." \
    "Put the folder it points to in the link's place (for example: target=\"\$(readlink -f -- '$folder')\" && rm -- '$folder' && mv -- \"\$target\" '$folder'), then start Tovren again.")
  [ -L "$folder" ] || fail "the link was changed"
  [ "$(stat -c %a "$data/elsewhere")" = 700 ] || fail "the linked folder's mode changed"
  [ -z "$(ls -A "$data/elsewhere")" ] || fail "tovren made something through the link"
else
  expected=$(printf '%s\n%s\n%s' "Tovren could not start." \
    "Other users can write to the folder where Tovren keeps its data, \"$folder\"." \
    "Take their write access away (for example: chmod -R go-w '$folder'), then start Tovren again.")
  [ "$(stat -c %a "$folder")" = 777 ] || fail "the folder's mode changed"
  [ -z "$(ls -A "$folder")" ] || fail "tovren made something in the folder"
fi
[ "$(grep -v -e '^Gtk-' -e '^$' "$data/stderr.txt")" = "$expected" ] || fail "standard error is not the start-up report"
exit 0
