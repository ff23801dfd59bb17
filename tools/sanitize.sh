#!/bin/sh
# Sanitizer and fuzzing runs, each in a build directory of its own so that
# the normal build in .venv is never touched:
#   tools/sanitize.sh asan        the core and the extension with AddressSanitizer
#                                 and UndefinedBehaviorSanitizer: the C++ unit
#                                 tests, then the whole pytest suite, leak
#                                 checking on                   (build/asan)
#   tools/sanitize.sh tsan        ThreadSanitizer: a free-threaded CPython built
#                                 with --with-thread-sanitizer, the extension
#                                 built with -fsanitize=thread, the C++ unit
#                                 tests and the threaded Python tests under
#                                 PYTHON_GIL=0                  (build/tsan)
#   tools/sanitize.sh fuzz [SECONDS] [HARNESS...]
#                                 the libFuzzer harnesses of tests/fuzz, each
#                                 for SECONDS (default 20) from the committed
#                                 seed corpus                    (build/fuzz)
# Any sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
mode="${1:-}"
[ $# -gt 0 ] && shift

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

# Debian packages this script needs beyond tools/setup.sh: clang and its
# sanitizer and libFuzzer runtimes, and llvm-symbolizer for readable reports.
need_packages() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        $SUDO apt-get update
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
    fi
}

CMAKE=/usr/bin/cmake
SYMBOLIZER=/usr/lib/llvm-14/bin/llvm-symbolizer
PY=/opt/vellox-python/3.13/bin/python3.13

# A folder that imports as the package `vellox` with the sanitized module.
make_package_dir() {  # build-dir
    rm -rf "$1/pkg"
    mkdir -p "$1/pkg/vellox"
    cp python/vellox/*.py "$1/pkg/vellox/"
    [ -f python/vellox/py.typed ] && cp python/vellox/py.typed "$1/pkg/vellox/"
    for f in python/vellox/*.pyi; do [ -f "$f" ] && cp "$f" "$1/pkg/vellox/"; done
    cp "$1"/_vellox*.so "$1/pkg/vellox/"
}

run_asan() {
    need_packages llvm-14
    [ -x .venv/bin/python ] || tools/setup.sh
    b=build/asan
    # GCC: its ASan runtime is a shared library that can be preloaded into the
    # ordinary interpreter. float-cast-overflow is not part of GCC's
    # -fsanitize=undefined and guards the float-to-integer conversions.
    $CMAKE -S . -B $b -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
        -DVELLOX_SANITIZE=address,undefined,float-cast-overflow \
        -DVELLOX_BUILD_EXTENSION=ON -DVELLOX_BUILD_TESTS=ON \
        -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
    $CMAKE --build $b
    make_package_dir $b

    export ASAN_SYMBOLIZER_PATH=$SYMBOLIZER
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_init_order=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tools/sanitize/lsan.supp:print_suppressions=0"
    echo "== C++ unit tests under ASan+UBSan"
    /usr/bin/ctest --test-dir $b --output-on-failure -j2

    echo "== pytest under ASan+UBSan (preloaded into $PY)"
    # Every Python object goes through malloc so that the sanitizer sees the
    # interpreter's objects too (a wrong reference count becomes a
    # use-after-free report instead of silent reuse of a pool block).
    asan_rt="$(gcc -print-file-name=libasan.so)"
    PYTHONMALLOC=malloc LD_PRELOAD="$asan_rt" PYTHONPATH="$ROOT/$b/pkg" PYTHONFAULTHANDLER=1 \
        .venv/bin/python -c "import vellox._vellox as m, sys; assert m.__file__.startswith('$ROOT/$b/pkg'), m.__file__"
    PYTHONMALLOC=malloc LD_PRELOAD="$asan_rt" PYTHONPATH="$ROOT/$b/pkg" PYTHONFAULTHANDLER=1 \
        .venv/bin/python -m pytest -q -p no:cacheprovider "$@"
}

run_tsan() {
    need_packages clang-14 libclang-rt-14-dev llvm-14
    # The interpreter itself must be instrumented: an uninstrumented one hides
    # the ordering that its own locks give and reports races that are not.
    TPY="$(tools/build-python.sh 3.13 --disable-gil --with-thread-sanitizer CC=clang-14 | tail -n 1)"
    tprefix="$(dirname "$(dirname "$TPY")")"
    b=build/tsan
    mkdir -p $b
    # CPython's own known races, and ours (none, see tools/sanitize/tsan.supp)
    cat "$tprefix"/share/tsan/suppressions_free_threading.txt tools/sanitize/tsan.supp > $b/tsan.supp
    export TSAN_OPTIONS="suppressions=$ROOT/$b/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:external_symbolizer_path=$SYMBOLIZER"

    venv=$b/venv
    if [ ! -x $venv/bin/python ] || ! $venv/bin/python -c 'import pytest' 2>/dev/null; then
        rm -rf $venv
        # installing tools is not what is being checked
        TSAN_OPTIONS="report_bugs=0:exitcode=0" "$TPY" -m venv $venv
        TSAN_OPTIONS="report_bugs=0:exitcode=0" $venv/bin/python -m pip install --quiet -r tools/requirements-dev.txt
    fi
    $CMAKE -S . -B $b -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DVELLOX_SANITIZE=thread \
        -DVELLOX_BUILD_EXTENSION=ON -DVELLOX_BUILD_TESTS=ON \
        -DPython_EXECUTABLE="$ROOT/$venv/bin/python" >/dev/null
    $CMAKE --build $b
    make_package_dir $b

    echo "== C++ unit tests under TSan"
    /usr/bin/ctest --test-dir $b --output-on-failure -j2

    echo "== threaded Python tests under TSan, PYTHON_GIL=0 ($TPY)"
    tests=""
    [ -f tests/python/test_stress.py ] && tests="tests/python/test_stress.py"
    PYTHON_GIL=0 PYTHONPATH="$ROOT/$b/pkg" $venv/bin/python -X faulthandler tools/sanitize/tsan_threads.py
    if [ -n "$tests" ]; then
        PYTHON_GIL=0 PYTHONPATH="$ROOT/$b/pkg" $venv/bin/python -m pytest -q -p no:cacheprovider $tests "$@"
    fi
}

run_fuzz() {
    seconds="${1:-20}"
    [ $# -gt 0 ] && shift
    harnesses="${*:-parse_value a1 pattern document}"
    need_packages clang-14 libclang-rt-14-dev llvm-14 libpcre2-dev
    b=build/fuzz
    $CMAKE -S . -B $b -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
        -DCMAKE_CXX_COMPILER=clang++-14 -DVELLOX_SANITIZE=address,undefined \
        -DVELLOX_BUILD_EXTENSION=OFF -DVELLOX_BUILD_TESTS=OFF -DVELLOX_BUILD_FUZZERS=ON >/dev/null
    $CMAKE --build $b
    export ASAN_SYMBOLIZER_PATH=$SYMBOLIZER
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    passed=0
    failed=0
    summary=""
    for h in $harnesses; do
        # new inputs go to a scratch corpus; the committed seeds are only read
        work=$b/corpus/$h
        mkdir -p "$work" $b/artifacts
        dict=""
        [ -f tests/fuzz/$h.dict ] && dict="-dict=tests/fuzz/$h.dict"
        echo "== fuzz_$h for ${seconds}s"
        log=$b/fuzz_$h.log
        if $b/fuzz_$h -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
                -artifact_prefix=$b/artifacts/$h- $dict "$work" tests/fuzz/corpus/$h >"$log" 2>&1; then
            passed=$((passed + 1)); result=ok
        else
            failed=$((failed + 1)); result=FAILED
            tail -n 60 "$log"
        fi
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
        rate=""
        [ -n "${runs:-}" ] && [ -n "${secs:-}" ] && [ "$secs" -gt 0 ] && rate="$((runs / secs))/s"
        line="fuzz_$h: $result, ${runs:-?} executions in ${secs:-?} s (${rate:-?}), ${cov:-cov: ?}"
        echo "$line"
        summary="$summary$line
"
    done
    printf '%s' "$summary"
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" = 0 ]
}

case "$mode" in
    asan) run_asan "$@" ;;
    tsan) run_tsan "$@" ;;
    fuzz) run_fuzz "$@" ;;
    *) echo "usage: $0 asan|tsan|fuzz [SECONDS] [HARNESS...]" >&2; exit 2 ;;
esac
