#!/bin/sh
# Everything a fresh Debian machine needs before the example or the tests run:
# Debian packages, CPython 3.13 (Debian's package, or built from Debian's
# source package where the release has none), the virtual environment .venv,
# the test tools, and vellox built and installed into .venv.
set -eu
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

DEB_PACKAGES="build-essential pkg-config cmake ninja-build libpcre2-dev libgtest-dev googletest dpkg-dev
  libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev libsqlite3-dev libreadline-dev uuid-dev
  libgdbm-dev libncurses-dev libexpat1-dev"

missing=""
for p in $DEB_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
# The archive may be a frozen snapshot whose Release files are past their
# Valid-Until date; the lock file keeps two of the project's apt runs (here,
# tools/build-python.sh, tools/sid-chroot.sh) from meeting.
APT="flock /tmp/vellox-apt.lock apt-get -o Acquire::Check-Valid-Until=false"
if [ -n "$missing" ]; then
    $SUDO $APT update
    $SUDO env DEBIAN_FRONTEND=noninteractive $APT install -y --no-install-recommends $missing
fi

# CPython 3.13: Debian's own where the release packages it, else from source.
PY=""
if apt-cache show python3.13-dev >/dev/null 2>&1; then
    for p in python3.13 python3.13-dev python3.13-venv; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || \
            $SUDO env DEBIAN_FRONTEND=noninteractive $APT install -y --no-install-recommends $p
    done
    PY=/usr/bin/python3.13
else
    PY="$($SUDO tools/build-python.sh 3.13 | tail -n 1)"
fi

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
    rm -rf .venv
    "$PY" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --upgrade pip
.venv/bin/python -m pip install --quiet -r tools/requirements-dev.txt
# a persistent build directory keeps rebuilds incremental
.venv/bin/python -m pip install --quiet --no-build-isolation .
