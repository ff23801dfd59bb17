#!/bin/sh
# Installs one wheel the way a user does, into a fresh virtual environment of
# its own interpreter, with no compiler on PATH and no package index for
# vellox itself, and runs the whole Python suite against that install. On a
# free-threaded interpreter the suite runs twice: as it is (importing vellox
# turns the interpreter lock on, as the module declares) and with PYTHON_GIL=0.
#
#   tools/wheel-suite.sh PYTHON WHEEL
#
# Runs on the host (cp313, cp313t) and in the sid chroot (cp314, cp315, through
# tools/sid-chroot.sh run). The environment is build/wheels/venv-<tag>, the log
# build/wheels/<tag>.log; one summary line per run is printed.
set -u
py="$1"; wheel="$2"
tag="$(basename "$wheel" | cut -d- -f4)"      # the ABI tag: cp313, cp313t, ...
venv="build/wheels/venv-$tag"
log="build/wheels/$tag.log"
mkdir -p build/wheels
: >"$log"
status=0

summary() { printf '%-22s %s\n' "$1" "$2"; }

# nothing but the environment on PATH: no cc, no c++
nocc="$(pwd)/build/wheels/empty-bin"
mkdir -p "$nocc"
clean() { env -i HOME="${HOME:-/root}" LANG=C.UTF-8 PATH="$(pwd)/$venv/bin:$nocc" "$@"; }

start=$(date +%s)
rm -rf "$venv"
{
    "$py" -m venv "$venv" &&
    # the test tools, from the index, without the type checker
    grep -vE '^[[:space:]]*(mypy|types-|scikit-build-core|cmake|ninja)' tools/requirements-dev.txt >"build/wheels/$tag.requirements" &&
    "$venv/bin/python" -m pip install --quiet -r "build/wheels/$tag.requirements" &&
    clean "$venv/bin/python" -m pip install --no-index --no-deps --only-binary=:all: "$wheel" &&
    # vellox must come from the wheel, whole: extension, stubs and markers
    clean "$venv/bin/python" -c '
import pathlib, sys, vellox
pkg = pathlib.Path(vellox.__file__).parent
assert pkg.is_relative_to(sys.prefix), f"vellox imported from {pkg}"
for name in ("py.typed", "_vellox.pyi", "readable.pyi"):
    assert (pkg / name).is_file(), f"{name} is missing from the wheel"
print("vellox", vellox.__version__, "from", pkg)'
} >>"$log" 2>&1 || { summary "$tag wheel" "FAILED  installing $(basename "$wheel") failed (see $log)"; exit 1; }
ready=$(( $(date +%s) - start ))

ft="$("$venv/bin/python" -c 'import sysconfig; print(int(bool(sysconfig.get_config_var("Py_GIL_DISABLED"))))')"
version="$("$venv/bin/python" -c 'import platform; print(platform.python_version())')"
for gil in "" $( [ "$ft" = 1 ] && echo 0 ); do
    label="$tag wheel"; [ -n "$gil" ] && label="$label PYTHON_GIL=$gil"
    # env -i leaves PYTHON_GIL out unless it is given here
    set --; [ -n "$gil" ] && set -- PYTHON_GIL="$gil"
    echo "== $label: pytest" >>"$log"
    t0=$(date +%s)
    clean "$@" "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python >"$log.pytest" 2>&1
    rc=$?
    cat "$log.pytest" >>"$log"
    result="$(grep -E '^(=+ )?[0-9]+ (passed|failed|error)|no tests ran' "$log.pytest" | tail -n 1 | sed 's/^=* *//; s/ *=*$//')"
    [ $rc -eq 0 ] || grep -E '^(FAILED|ERROR) ' "$log.pytest" | sed "s/^/   $label: /" >&2
    rm -f "$log.pytest"
    lock=""
    if [ "$ft" = 1 ]; then
        # after the import the lock is on unless PYTHON_GIL=0 keeps it off
        lock="$(clean "$@" "$venv/bin/python" -W ignore -c 'import sys, vellox; print("GIL", "on" if sys._is_gil_enabled() else "off")' 2>>"$log")"
        expected="GIL on"; [ "$gil" = 0 ] && expected="GIL off"
        [ "$lock" = "$expected" ] || { rc=1; result="$result; expected $expected after import, got '${lock:-nothing}'"; }
        lock=", $lock"
    fi
    if [ $rc -eq 0 ]; then
        summary "$label" "ok      CPython $version$lock, $result (install ${ready} s, tests $(( $(date +%s) - t0 )) s)"
    else
        summary "$label" "FAILED  CPython $version$lock, ${result:-pytest ended with status $rc} (see $log)"
        status=1
    fi
done
exit $status
