#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy over every translation unit
# of the project (the core, the extension, the C++ tests; headers through the
# units that include them) and fails on any finding. The compile commands
# come from a CMake configuration of its own, build/tidy (configured only,
# never built); clang-tidy comes pinned from tools/requirements-lint.txt.
# Arguments, if any, are the .cpp files to check instead of all of them.
set -eu
cd "$(dirname "$0")/.."
tidy="$PWD/.venv/bin/clang-tidy"
[ -x "$tidy" ] || { echo "$0: $tidy missing; run: .venv/bin/python -m pip install -r tools/requirements-lint.txt" >&2; exit 2; }
/usr/bin/cmake -S . -B build/tidy -G Ninja -DVELLOX_BUILD_EXTENSION=ON -DVELLOX_BUILD_TESTS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
if [ $# -gt 0 ]; then
    files="$*"
else
    files="$(git ls-files -- 'src/*.cpp' 'tests/cpp/*.cpp')"
fi
out=build/tidy/findings.txt
# two at a time: the machine's cores are shared; each unit's findings are
# printed whole, then findings in headers seen by several units kept once
echo "$files" | tr ' ' '\n' | xargs -P "${TIDY_JOBS:-2}" -I{} sh -c \
    '"$1" -p build/tidy --quiet "$2" >"build/tidy/$(echo "$2" | tr / _).log" 2>&1 || true' sh "$tidy" {}
cat build/tidy/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' | sort -u >"$out" || true
# a unit clang-tidy could not read or crashed on counts as a finding too
grep -lE 'Stack dump|Error while processing|error: unable to|no such file' build/tidy/*.log | sed 's/$/: clang-tidy did not finish this unit/' >>"$out" || true
rm -f build/tidy/*.log
if [ -s "$out" ]; then
    echo "clang-tidy findings ($(wc -l <"$out")):" >&2
    sed "s|^$PWD/||" "$out" >&2
    exit 1
fi
echo "clang-tidy: no findings in $(echo "$files" | wc -w) units"
