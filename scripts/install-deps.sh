#!/bin/sh
# Installs every Debian package that building, running and testing vek need.
# Idempotent: only missing packages are installed, so a second run does nothing.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
git
make
g++
clang
lld
libclang-rt-14-dev
qtbase5-dev
qtbase5-dev-tools
libqt5sql5-sqlite
libqt5network5
libqt5gui5
libmosquitto-dev
mosquitto
mosquitto-clients
libssl-dev
nlohmann-json3-dev
openssl
sqlite3
tzdata
ca-certificates
fonts-dejavu-core
ffmpeg
fonts-liberation2
"

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "Installing missing packages:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
