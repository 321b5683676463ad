#!/usr/bin/env bash
# Installs, as root on Debian 12, whatever the build and the program need and
# the machine does not have yet; with --test also what the test suite needs
# beyond that (the browser and the screenshot tools of the end-to-end tests),
# with --fuzz the toolchain of the coverage-guided fuzz build (clang 16 with
# libc++ 16 and its libFuzzer runtime).
# A second run installs nothing and asks the package database only.
# Usage: install-deps.sh [--test] [--fuzz]
set -euo pipefail

with_tests=0
with_fuzz=0
for argument in "$@"; do
  case "$argument" in
    --test) with_tests=1 ;;
    --fuzz) with_fuzz=1 ;;
    *) echo "usage: $0 [--test] [--fuzz]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config git mold
  libssl-dev zlib1g-dev libargon2-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libfribidi-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev
  libcurl4-openssl-dev
  xvfb xauth
)
# The browser test drives Debian's Chromium; the desktop tests wait for the
# main window (xwininfo) and take and read screenshots of the virtual display
# with ImageMagick (import, convert); the import walks write their statement
# workbooks with openpyxl, and the desktop one answers the real file dialogs
# with xdotool. The export's workbooks are read back by python3-openpyxl and
# by headless LibreOffice Calc through its Python UNO bridge. The desktop
# walks drive the real window through WebKitWebDriver, which must be the
# same WebKit as the program's (webkit2gtk-driver).
test_packages=(
  chromium
  webkit2gtk-driver
  imagemagick
  x11-utils
  python3-openpyxl
  xdotool
  libreoffice-calc-nogui
  python3-uno
)
# The fuzz build compiles the project with clang against libc++ (Debian's
# clang cannot build the code against libstdc++ 12); libclang-rt-16-dev holds
# the libFuzzer and sanitizer runtimes.
fuzz_packages=(
  clang-16
  libc++-16-dev
  libc++abi-16-dev
  libclang-rt-16-dev
)
if [ "$with_tests" -eq 1 ]; then
  packages+=("${test_packages[@]}")
fi
if [ "$with_fuzz" -eq 1 ]; then
  packages+=("${fuzz_packages[@]}")
fi

# One query for every package: a package missing from the database is
# reported on standard error and simply not listed as installed.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '$NF == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

# apt-get, waiting while another package installation (or the unattended
# upgrades of a machine's first boot) holds the package database's or the
# package lists' lock, for at most lock_wait_seconds in all, instead of failing
# at once: dpkg's locks through apt's own wait (DPkg::Lock::Timeout), the lists'
# lock, which apt-get update does not wait for, by trying again.
lock_wait_seconds=900
apt_get() {
  local deadline=$(( $(date +%s) + lock_wait_seconds ))
  local errors
  errors=$(mktemp)
  while :; do
    local remaining=$(( deadline - $(date +%s) ))
    [ "$remaining" -gt 0 ] || remaining=1
    local status=0
    apt-get -o DPkg::Lock::Timeout="$remaining" "$@" 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$errors" || [ "$(date +%s)" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    echo "Tovren: waiting for another package installation to finish" >&2
    sleep 5
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Tovren: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
