#!/usr/bin/env bash
# Regenerates src/domain/unicode_tables_data.cpp from the pinned Unicode
# 16.0.0 data package. Run by hand only; the normal build never runs it.
# The package is installed from the lock file into a temporary folder that
# is removed afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
node "$here/generate.mjs" "$work/node_modules" "$here/../../src/domain/unicode_tables_data.cpp"
