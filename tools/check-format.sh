#!/bin/sh
# Checks that every C++ source of the project is laid out as .clang-format
# says, and names the files that are not; with --fix, lays them out so in
# place instead. clang-format comes pinned from tools/requirements-lint.txt
# (in .venv), so that every machine formats alike.
set -eu
cd "$(dirname "$0")/.."
fmt=.venv/bin/clang-format
[ -x "$fmt" ] || { echo "$0: $fmt missing; run: .venv/bin/python -m pip install -r tools/requirements-lint.txt" >&2; exit 2; }
files="$(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')"
if [ "${1:-}" = "--fix" ]; then
    echo "$files" | xargs "$fmt" -i
    echo "formatted $(echo "$files" | wc -l) files"
    exit 0
fi
bad=""
for f in $files; do
    "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "not laid out as .clang-format says (tools/check-format.sh --fix lays them out):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "every C++ source is laid out as .clang-format says ($(echo "$files" | wc -l) files)"
