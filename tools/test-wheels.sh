#!/bin/sh
# Tests the wheels of wheelhouse/ (tools/build-wheels.sh) as users get them:
# each installed with no compiler into a fresh virtual environment of its own
# CPython and the whole suite run there (tools/wheel-suite.sh): cp313 and
# cp313t on this machine (cp313t as it is and with PYTHON_GIL=0), cp314 and
# cp315 in the sid chroot (tools/sid-chroot.sh). The two groups run side by
# side, one per core.
#
#   tools/test-wheels.sh                 # all four
#   tools/test-wheels.sh cp313t cp315    # some of them
set -u
cd "$(dirname "$0")/.."
ALL="cp313 cp313t cp314 cp315"
tags="${*:-$ALL}"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
mkdir -p build/wheels

wheel_of() {
    ls wheelhouse/vellox-*-"${1%t}"-"$1"-*manylinux*.whl 2>/dev/null | head -n 1
}
missing() { printf '%-22s %s\n' "$1 wheel" "FAILED  no wheel in wheelhouse/ (make wheels)"; }

host="" chroot=""
for tag in $tags; do
    case "$tag" in
        cp313|cp313t) host="$host $tag" ;;
        cp31[4-9]) chroot="$chroot $tag" ;;
        *) echo "unknown wheel '$tag' (known: $ALL)" >&2; exit 2 ;;
    esac
done

(
    status=0
    for tag in $host; do
        wheel="$(wheel_of "$tag")"; [ -n "$wheel" ] || { missing "$tag"; status=1; continue; }
        if [ "$tag" = cp313t ]; then py="$($SUDO tools/build-python.sh 3.13 --disable-gil | tail -n 1)"
        elif /usr/bin/python3.13 -c 'import venv, ensurepip' 2>/dev/null; then py=/usr/bin/python3.13
        else py="$($SUDO tools/build-python.sh 3.13 | tail -n 1)"; fi
        tools/wheel-suite.sh "$py" "$wheel" || status=1
    done
    exit $status
) >build/wheels/host.summary 2>&1 &
host_pid=$!

status=0
for tag in $chroot; do
    wheel="$(wheel_of "$tag")"; [ -n "$wheel" ] || { missing "$tag"; status=1; continue; }
    ver="3.${tag#cp3}"
    $SUDO tools/sid-chroot.sh run tools/wheel-suite.sh "/usr/bin/python$ver" "$wheel" || status=1
done >build/wheels/chroot.summary 2>&1
wait $host_pid || status=1
cat build/wheels/host.summary build/wheels/chroot.summary
exit $status
