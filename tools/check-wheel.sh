#!/bin/sh
# Builds the source distribution (`python -m build --sdist`), then a wheel
# from it the way pip does for a user who gets no wheel (isolated build,
# nothing from this tree but the sdist), installs that wheel into a fresh
# virtual environment with no package index and no compiler on PATH, and
# checks that it imports, works, carries its type information and finds every
# shared library it links against. (The wheels users install are built and
# tested by `make wheels` and `make test-wheels`.)
set -eu
cd "$(dirname "$0")/.."

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

.venv/bin/python -m pip install --quiet -r tools/requirements-wheels.txt
rm -rf build/sdist-check
.venv/bin/python -m build --sdist --outdir build/sdist-check . >build/sdist-check.log 2>&1 ||
    { tail -n 30 build/sdist-check.log >&2; exit 1; }
sdist="$(ls build/sdist-check/vellox-*.tar.gz)"
echo "built $sdist ($(tar -tzf "$sdist" | wc -l) files)"
.venv/bin/python -m pip wheel "$sdist" -w build/sdist-check --no-deps >>build/sdist-check.log 2>&1 ||
    { tail -n 30 build/sdist-check.log >&2; exit 1; }
wheel="$(ls build/sdist-check/vellox-*.whl)"
echo "built $wheel from the sdist"

base="$(.venv/bin/python -c 'import sys; print(sys._base_executable)')"
"$base" -m venv "$work/venv"
mkdir "$work/bin"   # PATH holds nothing but the environment: no cc, no c++
env -i HOME="$work" PATH="$work/venv/bin:$work/bin" \
    "$work/venv/bin/python" -m pip install --quiet --no-index --no-deps --only-binary=:all: "$wheel"

cd "$work"
env -i HOME="$work" PATH="$work/venv/bin:$work/bin" "$work/venv/bin/python" - <<'PY'
import pathlib, subprocess, sys

import vellox
from vellox.readable import create_finder

pkg = pathlib.Path(vellox.__file__).parent
assert pkg.is_relative_to(sys.prefix), f"vellox imported from {pkg}, not the fresh environment"
for name in ("py.typed", "_vellox.pyi", "readable.pyi", "__init__.pyi", "xlsx.py"):
    assert (pkg / name).is_file(), f"{name} is missing from the wheel"

book = vellox.Book()
sheet = book.add_sheet("Report")
sheet.cell(1, 1, "Total")
sheet.cell(1, 2, "12.5")
assert book.to_json().startswith('{"sheets":[{"name":"Report"'), book.to_json()
finder = create_finder([{"name": "S", "sheet_state": "visible", "merge_cells": [], "cells": [
    {"row": 2, "column": 3, "value": "x", "formula": None, "data_type": "s", "style_id": None}]}])
assert finder.find_sheet_by_name("S").find_cell_by_str("x").letter == "C2"

# the .xlsx writer of a Book needs no openpyxl (the fresh environment has none)
import zipfile
from vellox import xlsx
written = xlsx.write_xlsx(book, "report.xlsx")
assert "xl/worksheets/sheet1.xml" in zipfile.ZipFile(written).namelist()

ext = next(pkg.glob("_vellox*.so"))
ldd = subprocess.run(["/usr/bin/ldd", str(ext)], capture_output=True, text=True, check=True).stdout
assert "not found" not in ldd, ldd
print("linked against:", ", ".join(line.split()[0] for line in ldd.splitlines() if "=>" in line))
print("wheel OK: vellox", vellox.__version__, "imports and works in a fresh environment")
PY
