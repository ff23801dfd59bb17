#!/bin/sh
# Builds vellox and runs the whole Python test suite under every supported
# CPython: 3.13 and the free-threaded 3.13t, which runs the suite twice: as it
# is (importing vellox turns the interpreter lock on, as the module declares)
# and with PYTHON_GIL=0 (the lock stays off and threads really run at once);
# and 3.14 and 3.15, Debian sid's packages, in the sid chroot of
# tools/sid-chroot.sh, each built there twice: by sid's newest g++ and by its
# clang (tools/sid-suite.sh; the two builds run side by side). No Debian
# package, binary or source, of a free-threaded 3.14 or 3.15 can be had, so
# 3.13t is the free-threaded build tested.
#
#   tools/test-pythons.sh                # every configuration
#   tools/test-pythons.sh 3.13t 3.15     # only these interpreters
#
# Expects the Debian packages of tools/setup.sh (`make setup`). 3.13 and
# 3.13t are built once into /opt/vellox-python by tools/build-python.sh and
# reused; the chroot is made once in /opt/vellox-sid and reused.
# Each interpreter gets the virtual environment .venv-<tag> and the build
# directory build/pythons/<wheel tag>, apart from the .venv of `make test`;
# compiler warnings are errors there. The output of each configuration's
# steps goes to build/pythons/<tag>.log; one summary line per configuration
# is printed at the end and the script fails if any configuration failed.
set -u
cd "$(dirname "$0")/.."
ALL="3.13 3.13t 3.14 3.15"
tags="${*:-$ALL}"

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
mkdir -p build/pythons
summary=""
failed=0

note() { summary="${summary}$(printf '%-20s %s' "$1" "$2")
"; }

# The interpreter of a tag, built or reused; prints its path. The messages
# of tools/build-python.sh go to $2.
interpreter() {
    ver="${1%t}"
    if [ "$1" != "$ver" ]; then
        $SUDO tools/build-python.sh "$ver" --disable-gil 2>"$2" | tail -n 1
    elif [ "$ver" = 3.13 ] && /usr/bin/python3.13 -c 'import venv, ensurepip' 2>/dev/null; then
        # the release packages it (tools/setup.sh installed it)
        echo /usr/bin/python3.13
    else
        $SUDO tools/build-python.sh "$ver" 2>"$2" | tail -n 1
    fi
}

# Creates or refreshes .venv-<tag> and installs the test tools and vellox.
prepare() {
    tag="$1"; py="$2"; venv=".venv-$tag"
    want_ft=0; [ "${tag%t}" != "$tag" ] && want_ft=1
    # a venv left by another interpreter (or a half-made one) is made anew
    if ! "$venv/bin/python" -c "
import sys, sysconfig
assert '%d.%d' % sys.version_info[:2] == '${tag%t}'
assert int(bool(sysconfig.get_config_var('Py_GIL_DISABLED'))) == $want_ft
import pip" 2>/dev/null; then
        rm -rf "$venv"
        "$py" -m venv "$venv" || return 1
        "$venv/bin/python" -m pip install --quiet --upgrade pip || return 1
    fi
    # the test tools: tools/requirements-dev.txt without the type checker,
    # which the suite does not run and whose compiled parts have no wheels for
    # every interpreter here
    grep -vE '^[[:space:]]*(mypy|types-|distributed)' tools/requirements-dev.txt >"build/pythons/$tag.requirements"
    "$venv/bin/python" -m pip install --quiet -r "build/pythons/$tag.requirements" || return 1
    # the cluster engine of the guide's Dask example may have no release for
    # a new interpreter yet: where it does not install, that example skips
    "$venv/bin/python" -m pip install --quiet distributed ||
        echo "$tag: distributed does not install; the guide's Dask example is skipped" >&2
    # verbose, so that the log holds the compiler's output
    "$venv/bin/python" -m pip install -v --no-build-isolation \
        --config-settings=build-dir="build/pythons/{wheel_tag}" \
        --config-settings=cmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON . || return 1
}

# Runs the suite once; $2 is the value of PYTHON_GIL, or empty.
run_suite() {
    tag="$1"; gil="$2"; venv=".venv-$tag"; log="build/pythons/$tag.log"
    label="$tag"; [ -n "$gil" ] && label="$tag PYTHON_GIL=$gil"
    if [ -n "$gil" ]; then set -- env PYTHON_GIL="$gil"; else set -- env -u PYTHON_GIL; fi
    echo "== $label: python -m pytest -q tests/python" >>"$log"
    start=$(date +%s)
    "$@" "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python >"$log.pytest" 2>&1
    rc=$?
    cat "$log.pytest" >>"$log"
    result="$(grep -E '^(=+ )?[0-9]+ (passed|failed|error)|no tests ran' "$log.pytest" | tail -n 1 | sed 's/^=* *//; s/ *=*$//')"
    [ $rc -eq 0 ] || grep -E '^(FAILED|ERROR) ' "$log.pytest" | sed "s/^/   $label: /" >&2
    rm -f "$log.pytest"
    [ -n "$result" ] || result="pytest ended with status $rc"
    # after the import the lock is on unless PYTHON_GIL=0 keeps it off
    lock="$("$@" "$venv/bin/python" -W ignore -c '
import sys, vellox
print("GIL " + ("on" if getattr(sys, "_is_gil_enabled", lambda: True)() else "off"))' 2>>"$log")"
    expected="GIL on"; [ "$gil" = 0 ] && expected="GIL off"
    version="$("$venv/bin/python" -c 'import platform; print(platform.python_version())')"
    if [ $rc -eq 0 ] && [ "$lock" = "$expected" ]; then
        note "$label" "ok      CPython $version, $lock, $result ($(( $(date +%s) - start )) s)"
    else
        [ "$lock" = "$expected" ] || result="$result; expected $expected after import, got '${lock:-nothing}'"
        note "$label" "FAILED  CPython $version, ${lock:-GIL ?}, $result (see $log)"
        failed=1
    fi
}

# Builds and tests sid's CPython $1 in the chroot with g++ and with clang,
# one build per core.
in_sid() {
    echo "== $1 in the sid chroot: g++ and clang (log: build/sid/$1-gcc.log, build/sid/$1-clang.log)" >&2
    $SUDO tools/sid-chroot.sh ensure || { note "$1" "FAILED  the sid chroot could not be made"; failed=1; return; }
    $SUDO tools/sid-chroot.sh run tools/sid-suite.sh "$1" gcc >"build/pythons/$1-gcc.summary" 2>&1 &
    gcc_pid=$!
    $SUDO tools/sid-chroot.sh run tools/sid-suite.sh "$1" clang >"build/pythons/$1-clang.summary" 2>&1 || failed=1
    wait $gcc_pid || failed=1
    for cc in gcc clang; do
        # the summary is the last line; anything before it is the failure's detail
        sed '$d' "build/pythons/$1-$cc.summary" >&2
        summary="${summary}$(tail -n 1 "build/pythons/$1-$cc.summary")
"
    done
}

for tag in $tags; do
    case "$tag" in
        3.13|3.13t) ;;
        3.14|3.15) in_sid "$tag"; continue ;;
        3.14t|3.15t) note "$tag" "FAILED  no Debian package of free-threaded CPython ${tag%t} can be had (3.13t is the free-threaded build tested)"
            failed=1; continue ;;
        *) note "$tag" "FAILED  unknown configuration (known: $ALL)"; failed=1; continue ;;
    esac
    # one run per configuration at a time, whoever starts it
    exec 8>"build/pythons/$tag.lock"
    flock 8
    log="build/pythons/$tag.log"
    : >"$log"
    echo "== $tag" >&2
    start=$(date +%s)
    echo "   interpreter: tools/build-python.sh ${tag%t}$( [ "${tag%t}" != "$tag" ] && echo ' --disable-gil') (reused when built; a first build takes several minutes)" >&2
    py="$(interpreter "$tag" "build/pythons/$tag.interpreter.log")"
    cat "build/pythons/$tag.interpreter.log" >>"$log" 2>/dev/null
    if [ -z "$py" ] || [ ! -x "$py" ]; then
        why="$(grep '^error:' "build/pythons/$tag.interpreter.log" | tail -n 1)"
        tail -n 15 "build/pythons/$tag.interpreter.log" >&2
        note "$tag" "FAILED  ${why:-error: no interpreter for $tag} (see $log)"
        failed=1; exec 8>&-; continue
    fi
    if ! prepare "$tag" "$py" >>"$log" 2>&1; then
        grep -E 'error|Error' "$log" | tail -n 20 >&2
        note "$tag" "FAILED  building vellox failed (see $log)"
        failed=1; exec 8>&-; continue
    fi
    echo "   interpreter and vellox ready in $(( $(date +%s) - start )) s" >&2
    run_suite "$tag" ""
    [ "${tag%t}" != "$tag" ] && run_suite "$tag" 0
    exec 8>&-
done

printf '%s' "$summary"
exit $failed
