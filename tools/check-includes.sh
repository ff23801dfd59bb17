#!/bin/sh
# Runs inside the sid chroot (tools/sid-chroot.sh run): asks clang's
# include-cleaner, for every header of src/, which standard headers it uses
# without including them, and fails if any header lacks one. (Compiling each
# header on its own, CMake's VELLOX_CHECK_HEADERS, finds only what the
# standard library in use does not happen to pull in; this finds the rest.)
# The interpreter's own headers are left out (Python.h is included whole),
# and so are the standard library's internal ones (<bits/...>), which come
# through the public header that declares the name.
set -u
ver="${1:-3.14}"
out="build/sid/check-includes.txt"
mkdir -p build/sid
: >"$out"
for h in $(find src -name '*.hpp' | sort); do
    clang-include-cleaner --print=changes --disable-remove "$h" -- \
        -std=c++20 -xc++ -Isrc -I"/usr/include/python$ver" 2>>"$out.log" |
        grep -E '^\+ <' | grep -vE '^\+ <bits/' | sed "s|^|$h: |" >>"$out"
done
if [ -s "$out" ]; then
    echo "headers that use standard headers they do not include:" >&2
    cat "$out" >&2
    exit 1
fi
echo "every header of src/ includes the standard headers it uses ($(find src -name '*.hpp' | wc -l) headers)"
