"""Measurements that need a process of their own; run by run.py.

    child.py memory SIDE GRID N        SIDE vellox|openpyxl, GRID mixed|numeric
    child.py search CPUS N REPS        CPUS a comma list of processor numbers

Each prints one JSON object on its last line of output.

memory: the growth of resident memory while one side stores a grid of N
cells, divided by N, after every cell handle is released and a full garbage
collection. Values are made inside the loop, so whatever a side keeps of
them (openpyxl keeps the Python objects) counts against it, and nothing else
held by the process does.

search: the vellox sheet searches with the process restricted to the given
processors. The affinity mask is set before vellox is imported; its worker
pool sizes itself from the mask at first use.
"""

import gc
import json
import os
import statistics
import sys
import time

import workload as w


def memory(side, grid_kind, n):
    numeric = grid_kind == "numeric"
    rows, cols = w.shape(n)
    if side == "vellox":
        import vellox

        def build():
            book = vellox.Book()
            cell = book.add_sheet("Data").cell
            text_of, value = w.text_of, w.typed_value
            for r in range(1, rows + 1):
                for c in range(1, cols + 1):
                    cell(r, c, text_of(value(r, c, numeric)))
            return book
    else:
        import openpyxl

        def build():
            wb = openpyxl.Workbook()
            cell = wb.active.cell
            value = w.typed_value
            for r in range(1, rows + 1):
                for c in range(1, cols + 1):
                    cell(row=r, column=c, value=value(r, c, numeric))
            return wb

    # A small workbook first, so lazily built module state is not counted.
    _warm(side)
    gc.collect()
    before = w.rss_bytes()
    book = build()
    gc.collect()
    after = w.rss_bytes()
    assert book is not None
    return {"bytes_per_cell": (after - before) / n, "rss_growth": after - before}


def _warm(side):
    if side == "vellox":
        import vellox
        b = vellox.Book()
        s = b.add_sheet("w")
        for c in range(1, 5):
            s.cell(1, c, w.text_of(w.typed_value(1, c)))
        b.to_json()
    else:
        import openpyxl
        wb = openpyxl.Workbook()
        for c in range(1, 5):
            wb.active.cell(row=1, column=c, value=w.typed_value(1, c))


def search(cpus, n, reps):
    os.sched_setaffinity(0, cpus)
    import re  # noqa: F401
    import vellox  # noqa: F401  (imported after the mask is set)

    _, sheet = w.build_vellox(w.as_texts(w.grid(n)))
    out = {"cpus": sorted(os.sched_getaffinity(0))}
    ops = {
        "find_cells_by_regex": lambda: sheet.find_cells_by_regex(w.REGEX),
        "find_cell_by_str": lambda: sheet.find_cell_by_str(w.TARGET_VALUE),
        "find_cells_by_str": lambda: sheet.find_cells_by_str(w.SAME_VALUE),
        "find_cells_between_regex":
            lambda: sheet.find_cells_between_regex(w.BEFORE_REGEX, w.AFTER_REGEX),
    }
    for name, fn in ops.items():
        out[name + ":hits"] = w.hits(fn())  # the first call starts the pool
        walls, cpus = [], []
        for _ in range(reps):
            gc.collect()
            c0, t0 = time.process_time(), time.perf_counter()
            fn()
            walls.append(time.perf_counter() - t0)
            cpus.append(time.process_time() - c0)
        out[name] = statistics.median(walls)
        # processor time over wall time: near the number of processors when
        # the workers really ran side by side (the machine may be shared)
        out[name + ":busy"] = sum(cpus) / sum(walls)
    out["threads"] = len(os.listdir("/proc/self/task"))
    return out


def main(argv):
    mode = argv[1]
    if mode == "memory":
        res = memory(argv[2], argv[3], int(argv[4]))
    elif mode == "search":
        cpus = {int(x) for x in argv[2].split(",")}
        res = search(cpus, int(argv[3]), int(argv[4]))
    else:
        raise SystemExit(f"unknown mode {mode!r}")
    print(json.dumps(res))


if __name__ == "__main__":
    main(sys.argv)
