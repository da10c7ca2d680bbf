#!/bin/sh
# Installs the Debian packages that building, running and testing Orvane need.
set -eu

PACKAGES="cmake g++ make pkg-config qt6-base-dev libqscintilla2-qt6-dev \
liblua5.1-0-dev libxcb1-dev lua5.1 fonts-nanum fonts-unfonts-core libgtest-dev libbenchmark-dev \
xvfb xauth xdotool imagemagick x11-utils desktop-file-utils python3 dbus dbus-daemon dbus-bin at-spi2-core \
clang libclang-rt-14-dev openbox libxcb-xkb-dev acl attr"

missing=""
for p in $PACKAGES; do
    if ! dpkg -s "$p" >/dev/null 2>&1; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
