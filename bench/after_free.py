"""A workbook built after a bigger one was freed, against the same workbook
built before it: build, Book.to_json() and Sheet.find_cell_by_str().

    .venv/bin/python bench/after_free.py [N]

Each run is a process of its own (bench/after_free.py child ...): it builds
and measures the workbook, frees it, builds and frees one of 2N cells, then
builds and measures the workbook again, which now takes the blocks the big
one gave back. Prints the median after/before time of each operation over
the runs (goal: at most 1.1) and checks both built the same cells.
"""

import json
import os
import statistics
import subprocess
import sys
import time

import workload as w

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(texts, reps):
    t0 = time.perf_counter()
    book, sheet = w.build_vellox(texts)
    out = {"build": time.perf_counter() - t0, "cells": len(sheet.cells)}
    out["to_json"], _ = w.timed(book.to_json, reps)
    out["find_cell_by_str"], found = w.timed(lambda: sheet.find_cell_by_str(w.TARGET_VALUE), reps)
    assert found is not None
    return out


def child(n, reps):
    texts = w.as_texts(w.grid(n))
    before = measure(texts, reps)
    big, _ = w.build_vellox(w.as_texts(w.grid(2 * n)))
    del big
    return {"before": before, "after": measure(texts, reps)}


def run(n=1_000_000, processes=3):
    """One line per operation: the median after/before ratio over `processes`
    runs, each in a process of its own, and whether it meets the goal."""
    runs = []
    for _ in range(processes):
        res = subprocess.run([sys.executable, __file__, "child", str(n), "3"],
                             check=True, capture_output=True, text=True, cwd=HERE)
        runs.append(json.loads(res.stdout.strip().splitlines()[-1]))
    assert {r[side]["cells"] for r in runs for side in ("before", "after")} == {n}
    lines = []
    for op in ("build", "to_json", "find_cell_by_str"):
        ratio = statistics.median(r["after"][op] / r["before"][op] for r in runs)
        before = statistics.median(r["before"][op] for r in runs)
        lines.append(f"{op}, {n} cells: before {before * 1e3:.1f} ms, after/before {ratio:.2f}: "
                     f"{'met' if ratio <= 1.1 else 'NOT MET'} (goal: at most 1.1)")
    return lines


def main(argv):
    if argv[1:2] == ["child"]:
        print(json.dumps(child(int(argv[2]), int(argv[3]))))
        return
    for line in run(int(argv[1]) if len(argv) > 1 else 1_000_000):
        print(line)


if __name__ == "__main__":
    main(sys.argv)
