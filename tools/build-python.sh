#!/bin/sh
# Builds CPython from Debian's own source package into a fixed prefix and
# reuses it when it is already there.
#   tools/build-python.sh 3.13               -> /opt/vellox-python/3.13
#   tools/build-python.sh 3.13 --disable-gil -> /opt/vellox-python/3.13t
#   tools/build-python.sh 3.14 [--disable-gil], 3.15 ...
#   tools/build-python.sh 3.13 --disable-gil --with-thread-sanitizer CC=clang-14
#                                            -> /opt/vellox-python/3.13t-tsan
# Other arguments go to configure as they are (VAR=value ones included).
# The source comes from trixie for 3.13 and from sid for later versions; the
# suite is named in the request, so adding sid never changes which 3.13 is
# built. Prints the interpreter's path on its last line. The build's output
# goes to /opt/vellox-python/src/<ver>[t].log; an interpreter that cannot be
# had makes the script fail with a message naming it. VELLOX_PYTHON_ROOT
# replaces /opt/vellox-python (to try a build without touching the one in use).
set -eu
ver="${1:-}"; shift || true
flags="$*"
case "$ver" in
    3.[0-9]|3.[0-9][0-9]) ;;
    *) echo "usage: $0 3.X [--disable-gil] (got '${ver}')" >&2; exit 2 ;;
esac
suffix=""
case "$flags" in *--disable-gil*) suffix="t" ;; esac
variant=""
case "$flags" in *--with-thread-sanitizer*) variant="-tsan" ;; esac
# a sanitized interpreter runs in its own build, install and checks here
# (ensurepip, compileall): reports there are no test results and must not fail
[ -z "$variant" ] || export TSAN_OPTIONS="exitcode=0 report_bugs=0"
name="python${ver}${suffix}"
root="${VELLOX_PYTHON_ROOT:-/opt/vellox-python}"
tag="${ver}${suffix}${variant}"
prefix="${root}/${tag}"
exe="${prefix}/bin/${name}"

usable() {
    [ -x "$exe" ] && "$exe" -c 'import ssl, venv, ensurepip' 2>/dev/null
}
if usable; then
    echo "$exe"
    exit 0
fi

mkdir -p "$root/src"
# one build per prefix at a time: a second caller waits, then reuses it
exec 9>"$root/src/.${tag}.lock"
flock 9
if usable; then
    echo "$exe"
    exit 0
fi

fail() {
    echo "error: cannot build ${name} ($1)" >&2
    exit 1
}

case "$ver" in
    3.13) suite=trixie ;;
    *) suite=sid ;;
esac
list="/etc/apt/sources.list.d/vellox-src-${suite}.sources"
fresh_lists=no
if [ ! -f "$list" ]; then
    cat > "$list" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${suite}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    flock /tmp/vellox-apt.lock apt-get -o Acquire::Check-Valid-Until=false update >&2 || fail "apt-get update failed"
    fresh_lists=yes
fi

work="${root}/src/${tag}"
log="${root}/src/${tag}.log"
rm -rf "$work"; mkdir -p "$work"; cd "$work"
if ! apt-get source --download-only "python${ver}/${suite}" >&2; then
    # lists written by an earlier run may be stale: refresh once and retry
    [ "$fresh_lists" = yes ] || flock /tmp/vellox-apt.lock apt-get -o Acquire::Check-Valid-Until=false update >&2 || true
    if ! apt-get source --download-only "python${ver}/${suite}" >&2; then
        cd /; rm -rf "$work"
        if apt-cache showsrc "python${ver}" 2>/dev/null | grep -q '^Package:'; then
            fail "Debian's source package python${ver} is listed in ${suite} but its files cannot be fetched"
        fi
        fail "Debian's source package python${ver} is not in ${suite}"
    fi
fi
dsc="$(ls ./python${ver}_*.dsc 2>/dev/null | head -n 1)"
[ -n "$dsc" ] || fail "no python${ver} .dsc was downloaded"
echo "building ${name} from ${dsc#./} (log: ${log})" >&2
start=$(date +%s)
{
    # the upstream tree, without Debian's packaging patches: a plain prefix install
    dpkg-source --skip-patches -x "$dsc" src &&
    cd src &&
    ./configure --prefix="$prefix" --with-ensurepip=install $flags &&
    make -j"$(nproc)" &&
    make install &&
    # CPython's own list of its known races, for the runs of the sanitized build
    if [ -n "$variant" ]; then mkdir -p "$prefix/share/tsan" && cp Tools/tsan/*.txt "$prefix/share/tsan/"; fi
} >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "the build failed, see ${log}"; }
cd /
usable || fail "the installed interpreter lacks ssl, venv or ensurepip, see ${log}"
rm -rf "$work"
# wall time, and the processor time of the build (the wall time grows when
# the machine is busy with other work)
times >"$log.times"
cpu="$(tail -n 1 "$log.times")"; rm -f "$log.times"
echo "built $("$exe" -c 'import platform; print(platform.python_version())') as ${name} in $(( $(date +%s) - start )) s (user and system time: ${cpu})" >&2
echo "$exe"
