#!/usr/bin/env bash
# Fails when a program in the given folder exports an SQLite symbol in its
# dynamic symbol table: the embedded SQLCipher must stay private to the
# program, since the web view loads the system's SQLite into the same process.
set -u
dir=${1:?usage: check-exports.sh BIN_DIR}
status=0
found=0
for program in "$dir"/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  found=1
  exported=$(nm -D --defined-only "$program" 2>/dev/null | awk '$3 ~ /^sqlite3_/ {print $3}')
  if [ -n "$exported" ]; then
    count=$(printf '%s\n' "$exported" | wc -l)
    echo "$program exports $count SQLite symbols, for example: $(printf '%s\n' "$exported" | head -3 | tr '\n' ' ')"
    status=1
  fi
done
if [ "$found" -eq 0 ]; then
  echo "no programs in $dir"
  exit 1
fi
[ "$status" -ne 0 ] || echo "exports: no program in $dir exports an SQLite symbol"
exit "$status"
