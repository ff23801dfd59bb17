"""Runs one benchmarked vellox operation for a profiler.

    python bench/profile_op.py OPERATION [CELLS] [TIMES]

The set-up (the grid, the workbook) runs first; the operation itself runs
TIMES times inside one eval() of a code object (importlib runs module bodies
through exec, never eval), so callgrind can count only that part:

    taskset -c 0 valgrind --tool=callgrind --collect-atstart=no --toggle-collect=builtin_eval \\
        .venv/bin/python bench/profile_op.py find_cells_by_regex 20000
    callgrind_annotate --inclusive=yes callgrind.out.<pid> | head -60

Callgrind toggles collection per thread, so the pool's workers would go
uncounted: taskset to one processor makes the pool run every task on the
calling thread. The extension in .venv is stripped; for function names, build
one with -g (for example cmake -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g
into a directory of its own) and put the directory holding vellox/ first on
PYTHONPATH.
"""

import sys

import workload as w

OPERATIONS = {
    "build": "build_vellox(texts)",
    "to_json": "book.to_json()",
    "find_cells_by_regex": "sheet.find_cells_by_regex(REGEX)",
    "find_cell_by_str": "sheet.find_cell_by_str(TARGET_VALUE)",
    "find_cells_by_str": "sheet.find_cells_by_str(SAME_VALUE)",
    "find_cells_between_regex": "sheet.find_cells_between_regex(BEFORE_REGEX, AFTER_REGEX)",
    "find_cells_multi_regex": "sheet.find_cells_multi_regex(BEFORE_REGEX, AFTER_REGEX)",
    "create_finder": "readable.create_finder(sheets)",
    "readable_find_cells_by_regex": "readable.find_cells_by_regex(REGEX, dicts)",
}


def main(argv):
    op = argv[1]
    n = int(argv[2]) if len(argv) > 2 else 20_000
    times = int(argv[3]) if len(argv) > 3 else 1
    if op not in OPERATIONS:
        raise SystemExit(f"unknown operation {op!r}; known: {', '.join(OPERATIONS)}")
    from vellox import readable
    typed = w.grid(n)
    texts = w.as_texts(typed)
    book, sheet = w.build_vellox(texts)
    dicts = w.foreign_dicts(typed) if "finder" in op or "readable" in op else []
    ns = {
        "build_vellox": w.build_vellox, "texts": texts, "book": book, "sheet": sheet,
        "readable": readable, "dicts": dicts,
        "sheets": [{"name": "Data", "sheet_state": "visible", "merge_cells": [], "cells": dicts}],
        "REGEX": w.REGEX, "TARGET_VALUE": w.TARGET_VALUE, "SAME_VALUE": w.SAME_VALUE,
        "BEFORE_REGEX": w.BEFORE_REGEX, "AFTER_REGEX": w.AFTER_REGEX,
    }
    sheet.find_cell_by_str("start the pool outside the profile")
    code = compile(f"for _ in range({times}):\n    {OPERATIONS[op]}\n", "<op>", "exec")
    eval(code, ns)


if __name__ == "__main__":
    main(sys.argv)
