"""Build and write an .xlsx file: vellox against openpyxl, XlsxWriter
(constant_memory) and rustpy-xlsxwriter, each run in this process.

    xlsx_write.py [--sizes 200000 1000000] [--reps 3] [--no-memory]
    xlsx_write.py --instructions 100000   (instruction counts under callgrind)
    xlsx_write.py memory N        (the child that measures memory; see below)

The grid is the one of workload.py: NCOLS columns of texts, integers,
decimals and booleans, the values made before the clock starts. Each side
builds its workbook from them the way its users do (vellox from the texts a
report holds, the others from typed values) and writes it; every file is
read back with python-calamine and must hold the grid's number of cells.

Memory: a child process builds a vellox workbook of N cells, then writes it;
the growth of resident memory while it writes (the peak, reset before the
write) is set against the growth that building the workbook caused.

For bench/run.py: run(sizes, reps, memory) returns the result rows,
report(rows) the printed lines (ratios, and the goals that were not met),
instruction_lines(n) the same comparison in instructions under callgrind,
which a loaded machine does not blur (vellox's compression on several
threads counts in full there). main() prints them.
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workload as w  # noqa: E402

SIDES = ("vellox", "openpyxl", "xlsxwriter", "rustpy-xlsxwriter")
GOALS = {"rustpy-xlsxwriter": 1.5, "openpyxl": 20.0}
# what writing may add to the workbook whatever its size: the pieces in flight
# (two per worker, each up to 1 MiB of XML and its compressed form), a deflate
# state per worker, the file buffer
CONSTANT_BYTES = 32e6


def grid(n):
    rows, cols = w.shape(n)
    values = [[w.typed_value(r, c) for c in range(1, cols + 1)] for r in range(1, rows + 1)]
    texts = [[w.text_of(v) for v in row] for row in values]
    return values, texts


def write_vellox(values, texts, path):
    import vellox
    import vellox.xlsx

    book = vellox.Book()
    cell = book.add_sheet("Data").cell
    for r, row in enumerate(texts, 1):
        for c, text in enumerate(row, 1):
            cell(r, c, text)
    vellox.xlsx.write_xlsx(book, path)


def write_openpyxl(values, texts, path):
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    for row in values:
        ws.append(row)
    wb.save(path)


def write_xlsxwriter(values, texts, path):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r, row in enumerate(values):
        ws.write_row(r, 0, row)
    wb.close()


def write_rustpy(values, texts, path):
    import rustpy_xlsxwriter

    # records under a header row of column names: the header is not counted
    names = [f"c{c}" for c in range(len(values[0]))]
    records = [dict(zip(names, row)) for row in values]
    rustpy_xlsxwriter.write_worksheet(records, path, sheet_name="Data")


WRITERS = {
    "vellox": write_vellox,
    "openpyxl": write_openpyxl,
    "xlsxwriter": write_xlsxwriter,
    "rustpy-xlsxwriter": write_rustpy,
}
HEADER_CELLS = {"rustpy-xlsxwriter": w.NCOLS}


def available(side):
    module = {"vellox": "vellox", "openpyxl": "openpyxl", "xlsxwriter": "xlsxwriter",
              "rustpy-xlsxwriter": "rustpy_xlsxwriter"}[side]
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def cells_read_back(path):
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_path(path)
    rows = wb.get_sheet_by_index(0).to_python(skip_empty_area=False)
    return sum(1 for row in rows for v in row if v != "")


def measure(side, n, reps, values, texts, folder):
    path = os.path.join(folder, f"{side}-{n}.xlsx")
    best = float("inf")
    for _ in range(reps):
        if os.path.exists(path):
            os.remove(path)
        gc.collect()
        gc.disable()  # as in run.py: the collector's pauses belong to no side
        try:
            t0 = time.perf_counter()
            WRITERS[side](values, texts, path)
            best = min(best, time.perf_counter() - t0)
        finally:
            gc.enable()
    cells = cells_read_back(path) - HEADER_CELLS.get(side, 0)
    return {"side": side, "n": n, "seconds": best, "us_per_cell": best / n * 1e6,
            "cells": cells, "bytes": os.path.getsize(path)}


# --------------------------------------------------------------------------
# memory


def _rss(field="VmRSS"):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def memory_child(n):
    """Builds a workbook of n cells, then writes it twice; prints a JSON line."""
    import vellox
    import vellox.xlsx

    # the texts alone: a discarded grid of values would leave freed memory
    # that the workbook then fills without growing the process
    rows, cols = w.shape(n)
    texts = [[w.text_of(w.typed_value(r, c)) for c in range(1, cols + 1)] for r in range(1, rows + 1)]
    folder = tempfile.mkdtemp()
    warm = vellox.Book()
    warm.add_sheet("w").cell(1, 1, "x")
    vellox.xlsx.write_xlsx(warm, os.path.join(folder, "warm.xlsx"))
    gc.collect()
    before = _rss()
    book = vellox.Book()
    sheet = book.add_sheet("Data")
    cell = sheet.cell
    for r, row in enumerate(texts, 1):
        for c, text in enumerate(row, 1):
            cell(r, c, text)
    gc.collect()
    built = _rss()  # the texts stay alive: freeing them here would hide the workbook's growth
    first = _write_growth(book, os.path.join(folder, "m1.xlsx"))
    kept = _rss()
    again = _write_growth(book, os.path.join(folder, "m2.xlsx"))
    print(json.dumps({"n": n, "workbook_bytes": built - before, "write_growth_bytes": first,
                      "index_bytes": kept - built, "write_again_growth_bytes": again}))


def _write_growth(book, path):
    """Peak growth of resident memory while `book` is written to `path`."""
    import vellox.xlsx

    start = _rss()
    # the high-water mark restarts here; sampling covers kernels without it
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    peak = [start]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], _rss())
            time.sleep(0.001)

    t = threading.Thread(target=sample)
    t.start()
    vellox.xlsx.write_xlsx(book, path)
    done.set()
    t.join()
    return max(peak[0], _rss("VmHWM")) - start


def measure_memory(n):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "memory", str(n)],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


# --------------------------------------------------------------------------
# instruction counts: what a loaded machine cannot blur


def count_child(side, n):
    """Makes the grid, imports every side, then runs one side (or none)."""
    values, texts = grid(n)
    for other in SIDES:
        available(other)  # imported here, so that the baseline holds every import
    if side != "none":
        WRITERS[side](values, texts, os.path.join(tempfile.mkdtemp(), "c.xlsx"))


def collected(what, n):
    """Instructions of a count child under callgrind (all threads counted)."""
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable,
                          os.path.abspath(__file__), "count", what, str(n)],
                         capture_output=True, text=True, check=True)
    return int(next(line for line in run.stderr.splitlines() if "Collected" in line).split()[-1])


def instruction_lines(n):
    """Instructions that building and writing n cells costs each side, less
    those of making the grid and importing."""
    baseline = collected("none", n)
    counts = {side: collected(side, n) - baseline for side in SIDES if available(side)}
    ours = counts["vellox"]
    lines, unmet = [f"instructions to build + write .xlsx, {n} cells (callgrind)"], []
    for side, count in counts.items():
        ratio = "" if side == "vellox" else f"  vellox {count / ours:.2f}x fewer"
        lines.append(f"  {side:<18} {count / n:8.0f} per cell{ratio}")
        goal = GOALS.get(side)
        if goal and count / ours < goal:
            unmet.append(f"{side}: {count / ours:.2f}x, goal {goal}x")
    lines.append("goals not met (instructions): " + ("; ".join(unmet) if unmet else "none"))
    return lines


# --------------------------------------------------------------------------


def run(sizes=(200_000, 1_000_000), reps=3, memory=True):
    """The measured rows: one per size and side, and the memory row.

    The repetitions of the fast sides are interleaved, so that a burst of
    load on a shared machine falls on every side alike; each keeps its best.
    """
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for n in sizes:
            values, texts = grid(n)
            present = [side for side in SIDES if available(side)]
            rows += [{"side": side, "n": n, "missing": True} for side in SIDES if side not in present]
            best = {}
            for rep in range(reps):
                for side in present:
                    if side in ("openpyxl", "xlsxwriter") and rep and n > 200_000:
                        continue  # seconds per run: once is enough
                    r = measure(side, n, 1, values, texts, folder)
                    if side not in best or r["seconds"] < best[side]["seconds"]:
                        best[side] = r
            rows += [best[side] for side in present]
            del values, texts
    if memory:
        rows.append({"memory": measure_memory(max(sizes))})
    return rows


def report(rows):
    lines, unmet = [], []
    by = {(r["side"], r["n"]): r for r in rows if "side" in r}
    for n in sorted({r["n"] for r in rows if "n" in r and "side" in r}):
        ours = by.get(("vellox", n))
        lines.append(f"build + write .xlsx, {n} cells")
        for side in SIDES:
            r = by.get((side, n))
            if r is None or r.get("missing"):
                lines.append(f"  {side:<18} not installed")
                if side in GOALS:
                    unmet.append(f"{n} cells: {side} not installed, its goal unchecked")
                continue
            ratio = "" if side == "vellox" else f"  vellox {r['seconds'] / ours['seconds']:.1f}x faster"
            lines.append(f"  {side:<18} {r['seconds']:8.3f} s  {r['us_per_cell']:6.2f} us/cell  "
                         f"{r['bytes'] / 1e6:6.1f} MB  {r['cells']} cells{ratio}")
            if r["cells"] != n:
                unmet.append(f"{n} cells: {side} wrote {r['cells']} cells")
            goal = GOALS.get(side)
            if goal and ours and r["seconds"] / ours["seconds"] < goal:
                unmet.append(f"{n} cells: vellox {r['seconds'] / ours['seconds']:.2f}x faster than {side}, goal {goal}x")
    for r in rows:
        if "memory" in r:
            m = r["memory"]
            lines.append(f"memory writing {m['n']} cells: workbook {m['workbook_bytes'] / 1e6:.1f} MB; "
                         f"first write: peak growth {m['write_growth_bytes'] / 1e6:.1f} MB, of which the sheet keeps "
                         f"its row-major index ({m['index_bytes'] / 1e6:.1f} MB); "
                         f"next write: peak growth {m['write_again_growth_bytes'] / 1e6:.1f} MB")
            if m["write_again_growth_bytes"] > CONSTANT_BYTES:
                unmet.append(f"memory: writing grew by {m['write_again_growth_bytes'] / 1e6:.1f} MB, "
                             f"past a constant of {CONSTANT_BYTES / 1e6:.0f} MB")
    lines.append("goals not met: " + ("; ".join(unmet) if unmet else "none"))
    return lines


def main():
    global SIDES
    if len(sys.argv) == 3 and sys.argv[1] == "memory":
        memory_child(int(sys.argv[2]))
        return
    if len(sys.argv) == 4 and sys.argv[1] == "count":
        count_child(sys.argv[2], int(sys.argv[3]))
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[200_000, 1_000_000])
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--no-memory", action="store_true")
    ap.add_argument("--sides", nargs="+", default=list(SIDES))
    ap.add_argument("--instructions", type=int, metavar="N",
                    help="count instructions under callgrind at N cells instead of timing (slow: minutes)")
    args = ap.parse_args()
    SIDES = tuple(s for s in SIDES if s in args.sides)
    if args.instructions:
        for line in instruction_lines(args.instructions):
            print(line)
        return
    for line in report(run(args.sizes, args.reps, not args.no_memory)):
        print(line)


if __name__ == "__main__":
    main()
