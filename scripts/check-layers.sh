#!/usr/bin/env bash
# Checks that every #include of the project's own headers runs downwards in the
# layer order below, and that only the platform layer includes GTK or WebKit.
#   base → platform → domain → parser → infrastructure → app → application → commands
# The programs' entry points (src/app/main) wire the whole tree together and
# may include any layer. Prints each offending line; exits 1 when there is one.
set -u
cd "$(dirname "$0")/.."

grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include' src |
awk '
  BEGIN {
    split("base platform domain parser infrastructure app application commands", order, " ")
    for (i in order) rank[order[i]] = i
    bad = 0
  }
  {
    # file:line:text
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    rel = substr(file, 5)                     # without "src/"
    if (rel ~ /^app\/main\//) next
    layer = rel; sub(/\/.*/, "", layer)
    if (!(layer in rank)) next
    if (text ~ /<(gtk|gdk|glib|gio|webkit|JavaScriptCore|libsoup)[^\/]*\// && layer != "platform") {
      printf "%s:%s: only the platform layer includes GTK or WebKit: %s\n", file, line, text
      bad = 1; next
    }
    if (match(text, /"[^"]+"/) == 0) next
    target = substr(text, RSTART + 1, RLENGTH - 2)
    top = target; sub(/\/.*/, "", top)
    if (!(top in rank)) next
    if (rank[top] + 0 > rank[layer] + 0) {
      printf "%s:%s: %s/ includes %s/ (upwards): %s\n", file, line, layer, top, target
      bad = 1
    }
  }
  END {
    if (!bad) print "layers: every include runs downwards"
    exit bad
  }'
