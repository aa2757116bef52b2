#!/bin/sh
# Installs the Debian packages that building (and, with --test, testing)
# needs. Does nothing when they are all there already.
set -eu

packages="cmake make g++ pkg-config libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libpng-dev libgtest-dev libbenchmark-dev help2man"
if [ "${1:-}" = "--test" ]; then
  packages="$packages xvfb xauth xdotool imagemagick libx11-dev libxtst-dev valgrind man-db desktop-file-utils"
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q || true
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
