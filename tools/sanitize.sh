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
    mkdir -p "$1/pkg"
    cp -r python/vellox "$1/pkg/"
    rm -rf "$1/pkg/vellox/__pycache__"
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

    # Reports go to files: pytest captures the standard error of a test, and a
    # process that halts on a report would take that text with it.
    logs="$ROOT/$b/reports"
    rm -rf "$logs"; mkdir -p "$logs"
    export ASAN_SYMBOLIZER_PATH=$SYMBOLIZER
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:log_path=$logs/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$ROOT/tools/sanitize/ubsan.supp:log_path=$logs/ubsan"
    export LSAN_OPTIONS="suppressions=$ROOT/tools/sanitize/lsan.supp:print_suppressions=0"
    echo "== C++ unit tests under ASan+UBSan"
    status=0
    /usr/bin/ctest --test-dir $b --output-on-failure -j2 || status=1

    echo "== pytest under ASan+UBSan (preloaded into $PY)"
    # Every Python object goes through malloc so that the sanitizer sees the
    # interpreter's objects too (a wrong reference count becomes a
    # use-after-free report instead of silent reuse of a pool block).
    # libstdc++ is preloaded after the runtime: the interpreter does not load
    # it itself, and the runtime must find the real __cxa_throw at start-up.
    # Subprocesses that tests start inherit all of this.
    export PYTHONMALLOC=malloc PYTHONPATH="$ROOT/$b/pkg" PYTHONFAULTHANDLER=1
    export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
    .venv/bin/python -c "import vellox._vellox as m; assert m.__file__.startswith('$ROOT/$b/pkg'), m.__file__" || status=1
    # Instrumented frames are several times larger: a list that holds itself
    # meets the interpreter's recursion limit (10000 C levels) only past the
    # default 8 MiB of stack. Threads take the same size.
    ulimit -s 131072 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
    if [ $# -gt 0 ]; then
        .venv/bin/python -m pytest -q -p no:cacheprovider "$@" || status=1
    else
        # Some tests end interpreters while threads of theirs still run: one
        # ends its own while daemon threads are inside searches, and the
        # guide's process-pool and cluster examples start worker processes
        # that exit with their pools' and the cluster's threads alive.
        # CPython never releases what such threads hold, so these run without
        # leak checking (and with everything else).
        daemon_exit='tests/python/test_fork.py::test_interpreter_exits_promptly_after_the_pool_ran[during searches in daemon threads]'
        guide='tests/python/test_guide.py::test_guide_examples_run'
        .venv/bin/python -m pytest -q -p no:cacheprovider --deselect "$daemon_exit" --deselect "$guide" || status=1
        ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" .venv/bin/python -m pytest -q -p no:cacheprovider "$daemon_exit" "$guide" || status=1
    fi
    unset LD_PRELOAD PYTHONMALLOC PYTHONPATH
    if [ -n "$(ls "$logs")" ]; then
        echo "== sanitizer reports"
        for f in "$logs"/*; do echo "-- $f"; head -n 80 "$f"; done
        status=1
    fi
    return $status
}

run_tsan() {
    need_packages clang-14 libclang-rt-14-dev llvm-14
    # The interpreter itself must be instrumented: an uninstrumented one hides
    # the ordering that its own locks give and reports races that are not.
    # (CPython's own test package is left out: it is not needed here and
    # compiling it with the instrumented interpreter takes minutes)
    TPY="$(tools/build-python.sh 3.13 --disable-gil --with-thread-sanitizer --disable-test-modules CC=clang-14 | tail -n 1)"
    tprefix="$(dirname "$(dirname "$TPY")")"
    b=build/tsan
    mkdir -p $b
    venv=$b/venv
    if [ ! -x $venv/bin/python ] || ! TSAN_OPTIONS="report_bugs=0" $venv/bin/python -c 'import pytest' 2>/dev/null; then
        rm -rf $venv
        # installing the test runner is not what is being checked
        TSAN_OPTIONS="report_bugs=0:exitcode=0" "$TPY" -m venv $venv
        TSAN_OPTIONS="report_bugs=0:exitcode=0" $venv/bin/python -m pip install --quiet pytest
    fi
    # clang: its ThreadSanitizer runtime is the one linked into the interpreter
    $CMAKE -S . -B $b -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DVELLOX_SANITIZE=thread \
        -DVELLOX_BUILD_EXTENSION=ON -DVELLOX_BUILD_TESTS=ON \
        -DPython_EXECUTABLE="$ROOT/$venv/bin/python" >/dev/null
    $CMAKE --build $b
    make_package_dir $b

    # CPython's own list of its known races, then ours (empty)
    cat "$tprefix"/share/tsan/suppressions_free_threading.txt tools/sanitize/tsan.supp > $b/tsan.supp
    logs="$ROOT/$b/reports"
    rm -rf "$logs"; mkdir -p "$logs"
    export TSAN_OPTIONS="suppressions=$ROOT/$b/tsan.supp:second_deadlock_stack=1:history_size=4:external_symbolizer_path=$SYMBOLIZER:log_path=$logs/tsan"
    status=0
    echo "== C++ unit tests under TSan"
    /usr/bin/ctest --test-dir $b --output-on-failure -j2 || status=1

    echo "== threads on shared workbooks under TSan, PYTHON_GIL=0 ($TPY)"
    export PYTHON_GIL=0 PYTHONPATH="$ROOT/$b/pkg"
    $venv/bin/python -c "import vellox._vellox as m; assert m.__file__.startswith('$ROOT/$b/pkg'), m.__file__" || status=1
    $venv/bin/python -X faulthandler tools/sanitize/tsan_threads.py || status=1
    if [ -f tests/python/test_stress.py ]; then
        # longer than the default 3 s: instrumented operations are slower
        VELLOX_STRESS_SECONDS="${VELLOX_STRESS_SECONDS:-10}" \
            $venv/bin/python -m pytest -q -p no:cacheprovider tests/python/test_stress.py "$@" || status=1
    fi
    unset PYTHON_GIL PYTHONPATH
    if [ -n "$(ls "$logs")" ]; then
        echo "== ThreadSanitizer reports"
        for f in "$logs"/*; do echo "-- $f"; head -n 120 "$f"; done
        status=1
    fi
    return $status
}

run_fuzz() {
    seconds="${1:-20}"
    [ $# -gt 0 ] && shift
    harnesses="${*:-parse_value a1 pattern document document_reader}"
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
        # a harness's own libFuzzer flags (tests/fuzz/NAME.options) and dictionary
        extra=""
        [ -f tests/fuzz/$h.options ] && extra="$(grep -v '^#' tests/fuzz/$h.options | tr '\n' ' ')"
        [ -f tests/fuzz/$h.dict ] && extra="$extra -dict=tests/fuzz/$h.dict"
        echo "== fuzz_$h for ${seconds}s"
        log=$b/fuzz_$h.log
        if $b/fuzz_$h -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
                -artifact_prefix=$b/artifacts/$h- $extra "$work" tests/fuzz/corpus/$h >"$log" 2>&1; then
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
