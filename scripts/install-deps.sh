#!/bin/sh
# Installs the Debian packages that building (and, with an option, testing)
# needs. Does nothing when they are all there already.
#   --check  also what the desktop program's tests need (make check)
#   --web    also what the web page's build needs (emscripten, npm packages)
#   --test   all of that, and what the web page's tests need (make test)
# With --check or --test it also makes the Portuguese locales the tests of
# the program's languages run under, when the machine has none.
set -eu

packages="cmake make g++ pkg-config libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libpng-dev libcairo2-dev libpango1.0-dev libgtest-dev libbenchmark-dev help2man gettext"
check="xvfb xdotool libx11-dev libxtst-dev man-db desktop-file-utils libxml2-utils poppler-utils locales"
web=""
locales=""
case "${1:-}" in
  --check)
    packages="$packages $check"
    locales=yes
    ;;
  --test)
    packages="$packages $check"
    locales=yes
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

# A Portuguese locale in UTF-8 and one in an 8-bit charset, for the tests
# of the program's messages in Portuguese: pt_BR's, made from the locales
# package's sources when no Portuguese one of that kind is there.
if [ -n "$locales" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  portuguese=$(locale -a 2>/dev/null | grep -E '^pt_(BR|PT)' || true)
  if ! printf '%s\n' "$portuguese" | grep -qiE '\.utf-?8$'; then
    echo "Making the locale pt_BR.UTF-8"
    $sudo localedef -i pt_BR -f UTF-8 pt_BR.UTF-8
  fi
  if ! printf '%s\n' "$portuguese" | grep -qiE '\.iso-?8859-?(1|15)$'; then
    echo "Making the locale pt_BR.ISO-8859-1"
    $sudo localedef -i pt_BR -f ISO-8859-1 pt_BR.ISO-8859-1
  fi
fi

# The page's npm packages, exactly as the lock file pins them.
if [ -n "$web" ]; then
  cd "$(dirname "$0")/../web"
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
