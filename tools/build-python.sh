#!/bin/sh
# Builds CPython from Debian's own source package into a fixed prefix and
# reuses it when it is already there.
#   tools/build-python.sh 3.13            -> /opt/vellox-python/3.13
#   tools/build-python.sh 3.13 --disable-gil -> /opt/vellox-python/3.13t
set -eu
ver="$1"; shift || true
flags="$*"
suffix=""
case "$flags" in *--disable-gil*) suffix="t" ;; esac
prefix="/opt/vellox-python/${ver}${suffix}"
if [ -x "$prefix/bin/python${ver}${suffix}" ] && "$prefix/bin/python${ver}${suffix}" -c 'import ssl, venv, ensurepip' 2>/dev/null; then
    echo "$prefix/bin/python${ver}${suffix}"
    exit 0
fi
case "$ver" in
    3.13) suite=trixie ;;
    *) suite=sid ;;
esac
list="/etc/apt/sources.list.d/vellox-src-${suite}.sources"
if [ ! -f "$list" ]; then
    cat > "$list" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${suite}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update >&2
fi
work="/opt/vellox-python/src/${ver}${suffix}"
rm -rf "$work"; mkdir -p "$work"; cd "$work"
apt-get source --download-only "python${ver}" >&2 || {
    echo "error: cannot fetch Debian's source package of python${ver}" >&2; exit 1; }
# the upstream tree, without Debian's packaging patches: a plain prefix install
dpkg-source --skip-patches -x ./python${ver}_*.dsc src >&2
cd src
./configure --prefix="$prefix" --with-ensurepip=install $flags >&2
make -j"$(nproc)" >&2
make install >&2
cd / && rm -rf "$work"
echo "$prefix/bin/python${ver}${suffix}"
