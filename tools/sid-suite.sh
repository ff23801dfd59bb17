#!/bin/sh
# Runs inside the sid chroot (tools/sid-chroot.sh run): builds vellox for one
# of sid's CPythons with one of sid's compilers, compiler warnings as errors
# and every header compiled on its own, then runs the whole Python suite.
#
#   tools/sid-chroot.sh run tools/sid-suite.sh 3.14 gcc     # sid's newest g++
#   tools/sid-chroot.sh run tools/sid-suite.sh 3.15 clang   # sid's clang
#
# The virtual environment is build/sid/venv-<ver>-<cc>, the build directory
# build/sid/<ver>-<cc> and the log build/sid/<ver>-<cc>.log; the last line
# printed is the summary of the run. JOBS (default 1) is the build's
# parallelism, so that two of these can run side by side on two cores.
set -u
ver="$1"; cc="$2"
case "$cc" in
    gcc) gv="$(cat /etc/vellox/gcc-version)"; CC="gcc-$gv"; CXX="g++-$gv" ;;
    clang) CC=clang; CXX=clang++ ;;
    *) echo "usage: $0 3.X gcc|clang" >&2; exit 2 ;;
esac
name="$ver-$cc"
venv="build/sid/venv-$name"
log="build/sid/$name.log"
mkdir -p build/sid
: >"$log"
start=$(date +%s)
compiler="$($CXX --version | head -n 1 | sed 's/^Debian //; s/ (.*)//')"

summary() {
    printf '%-22s %s\n' "$ver $cc" "$1"
}
step() {
    echo "== $*" >>"$log"
    "$@" >>"$log" 2>&1
}

if ! "$venv/bin/python" -c 'import pip, sys; assert "%d.%d" % sys.version_info[:2] == "'"$ver"'"' 2>/dev/null; then
    rm -rf "$venv"
    step "python$ver" -m venv "$venv" || { summary "FAILED  no venv (see $log)"; exit 1; }
fi
# the test and build tools, without the type checker (the suite does not run it)
grep -vE '^[[:space:]]*(mypy|types-)' tools/requirements-dev.txt >"build/sid/$name.requirements"
step "$venv/bin/python" -m pip install --quiet -r "build/sid/$name.requirements" ||
    { summary "FAILED  installing the test tools failed (see $log)"; exit 1; }
if ! CC="$CC" CXX="$CXX" CMAKE_BUILD_PARALLEL_LEVEL="${JOBS:-1}" \
    step "$venv/bin/python" -m pip install -v --no-build-isolation \
        --config-settings=build-dir="build/sid/$name" \
        --config-settings=cmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON \
        --config-settings=cmake.define.VELLOX_CHECK_HEADERS=ON . ; then
    grep -E 'error|warning' "$log" | tail -n 20 >&2
    summary "FAILED  building with $compiler failed (see $log)"
    exit 1
fi
built=$(( $(date +%s) - start ))
echo "== pytest" >>"$log"
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python >"$log.pytest" 2>&1
rc=$?
cat "$log.pytest" >>"$log"
result="$(grep -E '^(=+ )?[0-9]+ (passed|failed|error)|no tests ran' "$log.pytest" | tail -n 1 | sed 's/^=* *//; s/ *=*$//')"
[ $rc -eq 0 ] || grep -E '^(FAILED|ERROR) ' "$log.pytest" | sed "s/^/   $name: /" >&2
rm -f "$log.pytest"
version="$("$venv/bin/python" -c 'import platform; print(platform.python_version())')"
tested=$(( $(date +%s) - start - built ))
if [ $rc -eq 0 ]; then
    summary "ok      CPython $version, $compiler, ${result} (build ${built} s, tests ${tested} s)"
else
    summary "FAILED  CPython $version, $compiler, ${result:-pytest ended with status $rc} (see $log)"
    exit 1
fi
