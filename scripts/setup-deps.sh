#!/bin/sh
# Installs every Debian package the project needs. Idempotent: when all
# packages are present it only asks dpkg and returns at once.
set -eu

PACKAGES="
g++
cmake
ninja-build
pkg-config
ccache
libsqlite3-dev
sqlite3
libssl-dev
libicu-dev
libpcre2-dev
nlohmann-json3-dev
libgtest-dev
libgmock-dev
libpng-dev
libwebp-dev
tcl8.6-dev
tk8.6-dev
libx11-dev
xvfb
xauth
xdotool
x11-xkb-utils
fonts-dejavu-core
fonts-symbola
fonts-noto-cjk
libimage-exiftool-perl
ffmpeg
strace
"

missing=""
for package in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        "install ok installed") ;;
        *) missing="$missing $package" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "setup-deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
