#!/bin/sh
# Runs inside the sid chroot (tools/sid-chroot.sh run): asks clang's
# include-cleaner, for every header and source file of src/, which standard
# headers it uses without including them, and fails if any lacks one. A
# header must include every header it uses; a source file every header of
# the C++ standard library it uses (the C and system headers that a
# library's own header brings, such as zconf.h through zlib.h, are left to
# that header). (Compiling each header on its own, CMake's
# VELLOX_CHECK_HEADERS, finds only what the standard library in use does not
# happen to pull in; this finds the rest.)
# The interpreter's own headers are left out (Python.h is included whole),
# and so are the standard library's internal ones (<bits/...>), which come
# through the public header that declares the name.
set -u
ver="${1:-3.14}"
out="build/sid/check-includes.txt"
mkdir -p build/sid
: >"$out"
for h in $(find src -name '*.hpp' -o -name '*.cpp' | sort); do
    case "$h" in
        *.hpp) wanted='^\+ <' ;;
        *) wanted='^\+ <[a-z_]+>$' ;;
    esac
    clang-include-cleaner --print=changes --disable-remove "$h" -- \
        -std=c++20 -xc++ -Isrc -I"/usr/include/python$ver" 2>>"$out.log" |
        grep -E "$wanted" | grep -vE '^\+ <bits/' | sed "s|^|$h: |" >>"$out"
done
if [ -s "$out" ]; then
    echo "files that use standard headers they do not include:" >&2
    cat "$out" >&2
    exit 1
fi
echo "every file of src/ includes the standard headers it uses ($(find src -name '*.hpp' | wc -l) headers, $(find src -name '*.cpp' | wc -l) sources)"
