#!/bin/sh
# Installs the Debian packages that building (and, with an option, testing)
# needs. Does nothing when they are all there already.
#   --check  also what the desktop program's tests need (make check)
#   --web    also what the web page's build needs (emscripten, npm packages)
#   --test   all of that, and what the web page's tests need (make test)
set -eu

packages="cmake make g++ pkg-config libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libpng-dev libcairo2-dev libpango1.0-dev libgtest-dev libbenchmark-dev help2man"
check="xvfb xdotool libx11-dev libxtst-dev man-db desktop-file-utils libxml2-utils poppler-utils"
web=""
case "${1:-}" in
  --check) packages="$packages $check" ;;
  --test)
    packages="$packages $check"
    web="build test"
    ;;
  --web) web="build" ;;
esac
if [ -n "$web" ]; then
  packages="$packages emscripten"
  # npm comes with some builds of node; Debian's own is a package apart.
  command -v npm >/dev/null 2>&1 || packages="$packages npm"
fi
case "$web" in *test*) packages="$packages chromium" ;; esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q || true
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $missing
fi

# The page's npm packages, exactly as the lock file pins them.
if [ -n "$web" ]; then
  cd "$(dirname "$0")/../web"
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
