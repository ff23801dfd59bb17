"""Benchmarks of vellox against the libraries a user would pick instead.

    .venv/bin/python bench/run.py [--sizes 10000,100000,1000000]
                                  [--scenarios build,memory,document,search,readable]
                                  [--reps-scale 1.0] [--no-write] [--no-files]

Run through `make bench`, which sets up .venv and the libraries compared.
For every scenario and size it prints the median time of several runs of each
side and their ratio, then writes docs/benchmarks.md (the table, the machine
and the library versions, every goal with its figures) and docs/benchmarks.png
(time per cell against size for building, the document and the searches).
Then, unless --no-files, the end-to-end rows at 200 000 and 1 000 000 cells:
a report built and written to .xlsx (bench/xlsx_write.py, against openpyxl,
XlsxWriter and rustpy-xlsxwriter), an .xlsx file loaded and searched
(bench/xlsx_read.py, against openpyxl, python-calamine and pandas) and a book
pickled and unpickled (bench/pickle_bench.py), and a workbook built again
after a bigger one was freed (bench/after_free.py); each also runs on its own.

Ratios are speed-ups: the alternative's time divided by vellox's, so above 1
means vellox is faster. For memory the ratio is vellox's bytes per cell over
openpyxl's, so below 1 means vellox stores a cell in less memory.
"""

import argparse
import datetime
import json
import os
import platform
import re
import subprocess
import sys
import time

import workload as w

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SIZES = (10_000, 100_000, 1_000_000)
SCENARIOS = ("build", "memory", "document", "search", "readable")
# Runs per size (each side, each operation); memory runs are whole processes.
REPS = {10_000: 9, 100_000: 5, 1_000_000: 5}
MEMORY_REPS = {10_000: 3, 100_000: 3, 1_000_000: 3}

TITLES = {
    "build": "1. Build",
    "memory": "2. Memory",
    "document": "3. Document",
    "search": "4. Search",
    "readable": "5. Readable",
}


class Row:
    """One line of the table: an operation at one size, vellox against one alternative."""

    def __init__(self, scenario, op, n, side, value, alt, alt_value, unit="s", note=""):
        self.scenario, self.op, self.n = scenario, op, n
        self.side, self.value = side, value
        self.alt, self.alt_value = alt, alt_value
        self.unit, self.note = unit, note

    @property
    def ratio(self):
        if self.alt_value is None or not self.value:
            return None
        if self.unit == "B":
            return self.value / self.alt_value
        return self.alt_value / self.value


def reps_for(n, scale):
    return max(1, round(REPS.get(n, 3) * scale))


# --- scenarios ----------------------------------------------------------------

def scenario_build(n, reps, rows, series):
    typed = w.grid(n)
    texts = w.as_texts(typed)
    tv, _ = w.timed(lambda: w.build_vellox(texts), reps)
    to, _ = w.timed(lambda: w.build_openpyxl(typed), reps)
    op = "Sheet.cell(row, col, text)"
    rows.append(Row("build", op, n, "vellox", tv, "openpyxl ws.cell(row=, column=, value=)", to))
    series.setdefault(("build", "vellox"), {})[n] = tv / n
    series.setdefault(("build", "openpyxl"), {})[n] = to / n


def _child(*args):
    out = subprocess.run(
        [sys.executable, os.path.join(HERE, "child.py"), *map(str, args)],
        check=True, capture_output=True, text=True, cwd=HERE,
    )
    return json.loads(out.stdout.strip().splitlines()[-1])


def scenario_memory(n, reps, rows, series):
    import statistics
    for grid_kind in ("mixed", "numeric"):
        got = {}
        for side in ("vellox", "openpyxl"):
            got[side] = statistics.median(
                _child("memory", side, grid_kind, n)["bytes_per_cell"] for _ in range(reps))
        rows.append(Row("memory", f"bytes per cell, {grid_kind} grid", n, "vellox",
                        got["vellox"], "openpyxl", got["openpyxl"], unit="B"))


def scenario_document(n, reps, rows, series):
    import orjson
    book, _ = w.build_vellox(w.as_texts(w.grid(n)))
    d = book.to_dict()
    if n == min(SIZES):
        assert json.loads(book.to_json()) == d, "to_json and to_dict disagree"
    tv, _ = w.timed(book.to_json, reps)
    to, _ = w.timed(lambda: orjson.dumps(d), reps)
    tj, _ = w.timed(lambda: json.dumps(d), reps)
    rows.append(Row("document", "Book.to_json()", n, "vellox", tv, "orjson.dumps(book.to_dict())", to))
    rows.append(Row("document", "Book.to_json()", n, "vellox", tv, "json.dumps(book.to_dict())", tj))
    for side, t in (("vellox", tv), ("orjson", to), ("json", tj)):
        series.setdefault(("document", side), {})[n] = t / n


# The alternatives of the searches: the loops a user writes without vellox.

def _text(v):
    """A cell value's text as vellox shows it ("true", not "True")."""
    return "" if v is None else w.text_of(v)


def opx_regex(ws, rx):
    search = rx.search
    out = []
    for row in ws.iter_rows():
        for c in row:
            if search(_text(c.value)):
                out.append(c)
    return out


def opx_str(ws, value):
    value = value.strip()
    for row in ws.iter_rows():
        for c in row:
            if _text(c.value).strip() == value:
                return c
    return None


def opx_strs(ws, value):
    value = value.strip()
    return [c for row in ws.iter_rows() for c in row if _text(c.value).strip() == value]


def opx_between(ws, before, after):
    start = end = None
    for row in ws.iter_rows():
        for c in row:
            t = _text(c.value)
            if start is None:
                if before.search(t):
                    start = c.row
            elif after.search(t):
                end = c.row
                break
        if end is not None:
            break
    if start is None:
        return []
    return [c for row in ws.iter_rows(min_row=start, max_row=end) for c in row]


def list_regex(texts, rx):
    search = rx.search
    return [i for i, t in enumerate(texts) if search(t)]


def list_str(texts, value):
    value = value.strip()
    for i, t in enumerate(texts):
        if t.strip() == value:
            return i
    return None


def list_strs(texts, value):
    value = value.strip()
    return [i for i, t in enumerate(texts) if t.strip() == value]


def list_between(texts, before, after, ncols):
    start = end = None
    for i, t in enumerate(texts):
        if start is None:
            if before.search(t):
                start = i // ncols
        elif after.search(t):
            end = i // ncols
            break
    if start is None:
        return []
    stop = len(texts) if end is None else (end + 1) * ncols
    return list(range(start * ncols, stop))


def scenario_search(n, reps, rows, series):
    typed = w.grid(n)
    texts_grid = w.as_texts(typed)
    _, sheet = w.build_vellox(texts_grid)
    _, ws = w.build_openpyxl(typed)
    texts = [t for _, _, t in texts_grid]
    rx = re.compile(w.REGEX, re.IGNORECASE)
    before = re.compile(w.BEFORE_REGEX, re.IGNORECASE)
    after = re.compile(w.AFTER_REGEX, re.IGNORECASE)
    ops = {
        "find_cells_by_regex": (
            lambda: sheet.find_cells_by_regex(w.REGEX),
            lambda: opx_regex(ws, rx),
            lambda: list_regex(texts, rx)),
        "find_cell_by_str": (
            lambda: sheet.find_cell_by_str(w.TARGET_VALUE),
            lambda: opx_str(ws, w.TARGET_VALUE),
            lambda: list_str(texts, w.TARGET_VALUE)),
        "find_cells_by_str": (
            lambda: sheet.find_cells_by_str(w.SAME_VALUE),
            lambda: opx_strs(ws, w.SAME_VALUE),
            lambda: list_strs(texts, w.SAME_VALUE)),
        "find_cells_between_regex": (
            lambda: sheet.find_cells_between_regex(w.BEFORE_REGEX, w.AFTER_REGEX),
            lambda: opx_between(ws, before, after),
            lambda: list_between(texts, before, after, w.NCOLS)),
    }
    sheet.find_cell_by_str("warm the pool up")
    plain, found = {}, {}
    for op, (fv, fo, fl) in ops.items():
        tv, rv = w.timed(fv, reps)
        to, ro = w.timed(fo, reps)
        tl, rl = w.timed(fl, reps)
        hits = w.check_hits(op, {"vellox": w.hits(rv), "openpyxl": w.hits(ro), "plain list": w.hits(rl)})
        plain[op], found[op] = tl, hits
        name = f"Sheet.{op}"
        note = f"{hits} hits on each side"
        rows.append(Row("search", name, n, "vellox", tv, "openpyxl cell loop", to, note=note))
        rows.append(Row("search", name, n, "vellox", tv, "plain list of texts, re / str.strip", tl, note=note))
        for side, t in (("vellox", tv), ("openpyxl loop", to), ("plain list", tl)):
            series.setdefault(("search", op, side), {})[n] = t / n
    # One processor against two, each in a fresh process with that mask; the
    # one-processor figure also against the plain list measured above.
    avail = sorted(os.sched_getaffinity(0))
    if len(avail) >= 2:
        one = _child("search", avail[0], n, reps)
        two = _child("search", f"{avail[0]},{avail[1]}", n, reps)
        for op in ops:
            w.check_hits(op, {"vellox": found[op], "vellox, 1 processor": one[op + ":hits"],
                              "vellox, 2 processors": two[op + ":hits"]})
            series.setdefault(("cpus", op, "1 processor"), {})[n] = one[op] / n
            series.setdefault(("cpus", op, "2 processors"), {})[n] = two[op] / n
            note = (f"threads {one['threads']} / {two['threads']}, processor time over wall time "
                    f"{one[op + ':busy']:.2f} / {two[op + ':busy']:.2f}")
            rows.append(Row("search", f"Sheet.{op}", n, "vellox, 2 processors", two[op],
                            "vellox, 1 processor", one[op], note=note))
            rows.append(Row("search", f"Sheet.{op}", n, "vellox, 1 processor", one[op],
                            "plain list of texts, re / str.strip", plain[op],
                            note=f"{one[op + ':hits']} hits"))


def scenario_readable(n, reps, rows, series):
    from vellox import readable
    dicts = w.foreign_dicts(w.grid(n))
    sheets = [{"name": "Data", "sheet_state": "visible", "merge_cells": [], "cells": dicts}]
    rx = re.compile(w.REGEX, re.IGNORECASE)
    search = rx.search

    def py_fields():
        out = []
        append = out.append
        for d in dicts:
            append((d["row"], d["column"], d["value"], d["formula"], d["data_type"], d["style_id"]))
        return out

    def py_regex():
        out = []
        for d in dicts:
            row, col, v = d["row"], d["column"], d["value"]
            formula, dtype, style = d["formula"], d["data_type"], d["style_id"]
            if search("" if v is None else str(v)):
                out.append((row, col, v, formula, dtype, style))
        return out

    tf, finder = w.timed(lambda: readable.create_finder(sheets), reps)
    tp, _ = w.timed(py_fields, reps)
    rows.append(Row("readable", "create_finder(sheets)", n, "vellox", tf,
                    "Python loop reading the six fields", tp))
    tv, rv = w.timed(lambda: readable.find_cells_by_regex(w.REGEX, dicts), reps)
    tr, rr = w.timed(py_regex, reps)
    w.check_hits("readable.find_cells_by_regex", {"vellox": len(rv), "Python loop": len(rr)})
    rows.append(Row("readable", "readable.find_cells_by_regex(regex, cells)", n, "vellox", tv,
                    "Python loop: six fields + re", tr))
    sheet = finder.sheets[0]
    ts, rs = w.timed(lambda: sheet.find_cells_by_regex(w.REGEX), reps)
    w.check_hits("ReadableSheet.find_cells_by_regex", {"vellox": len(rs), "Python loop": len(rr)})
    rows.append(Row("readable", "ReadableSheet.find_cells_by_regex (converted once)", n, "vellox",
                    ts, "Python loop: six fields + re", tr))


RUNNERS = {
    "build": scenario_build,
    "memory": scenario_memory,
    "document": scenario_document,
    "search": scenario_search,
    "readable": scenario_readable,
}


# --- goals --------------------------------------------------------------------

def goals(rows):
    """(goal, [(size, figure text, met)]) for every goal of the suite; met is
    None for the figures that are reported without a goal."""
    def pick(scenario, op=None, alt=None, side=None):
        return [r for r in rows if r.scenario == scenario
                and (op is None or r.op == op)
                and (alt is None or r.alt.startswith(alt))
                and (side is None or r.side == side)]

    out = []

    def add(text, sel, fmt, test):
        out.append((text, [(r.n, fmt(r), test(r)) for r in sel]))

    def speedup(r):
        return f"{fmt_ratio(r.ratio)}x"

    add("Build: at least 10x faster than openpyxl", pick("build"), speedup, lambda r: r.ratio >= 10)
    add("Memory: at most 64 bytes per numeric cell", pick("memory", "bytes per cell, numeric grid"),
        lambda r: f"{r.value:.0f} B", lambda r: r.value <= 64)
    for grid_kind in ("mixed", "numeric"):
        add(f"Memory: at most 1/5 of openpyxl's ({grid_kind} grid)",
            pick("memory", f"bytes per cell, {grid_kind} grid"),
            lambda r: f"{r.ratio:.2f} ({r.value:.0f} B vs {r.alt_value:.0f} B)",
            lambda r: r.ratio <= 0.2)
    add("Document: to_json at least as fast as orjson", pick("document", alt="orjson"),
        speedup, lambda r: r.ratio >= 1)
    add("Document: to_json at least 5x faster than json", pick("document", alt="json"),
        speedup, lambda r: r.ratio >= 5)
    for op in SEARCH_OPS:
        add(f"Search {op}: at least 30x faster than the openpyxl loop",
            pick("search", f"Sheet.{op}", alt="openpyxl", side="vellox"),
            speedup, lambda r: r.ratio >= 30)
        add(f"Search {op}: at least 10x faster than the plain-list loop",
            pick("search", f"Sheet.{op}", alt="plain", side="vellox"),
            speedup, lambda r: r.ratio >= 10)
        add(f"Search {op}: at least 1.6x faster on 2 processors than on 1",
            pick("search", f"Sheet.{op}", side="vellox, 2 processors"),
            speedup, lambda r: r.ratio >= 1.6)
    add("Search find_cells_by_regex: at least 5x faster than the plain-list loop on 1 processor",
        pick("search", "Sheet.find_cells_by_regex", alt="plain", side="vellox, 1 processor"),
        speedup, lambda r: r.ratio >= 5)
    add("Search find_cell_by_str: at least 5x faster than the plain-list loop",
        pick("search", "Sheet.find_cell_by_str", alt="plain", side="vellox"),
        speedup, lambda r: r.ratio >= 5)
    for op in ("create_finder(sheets)", "readable.find_cells_by_regex(regex, cells)"):
        add(f"Readable {op}: cost per cell (Python loop's)", pick("readable", op),
            lambda r: f"{r.value / r.n * 1e9:.0f} ns ({r.alt_value / r.n * 1e9:.0f} ns)",
            lambda r: None)
    return [(text, figs) for text, figs in out if figs]


def verdict(flags):
    if any(f is None for f in flags):
        return "-"
    return "yes" if all(flags) else "no"


# --- output -------------------------------------------------------------------

def fmt_time(seconds):
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.0f} us"


def fmt_value(v, unit, n):
    if unit == "B":
        return f"{v:.0f} B"
    return f"{fmt_time(v)} ({v / n * 1e9:.0f} ns/cell)"


def fmt_ratio(r):
    if r is None:
        return "-"
    return f"{r:.2f}" if r < 10 else f"{r:.1f}"


def table_lines(rows):
    head = ["Scenario", "Operation", "Cells", "vellox", "Alternative", "Alternative's figure", "Ratio"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        side = "" if r.side == "vellox" else f" [{r.side}]"
        alt = r.alt + (f" ({r.note})" if r.note else "")
        lines.append("| " + " | ".join([
            TITLES[r.scenario], r.op + side, f"{r.n:,}".replace(",", " "),
            fmt_value(r.value, r.unit, r.n), alt, fmt_value(r.alt_value, r.unit, r.n),
            fmt_ratio(r.ratio)]) + " |")
    return lines


def goal_lines(rows):
    lines = ["| Goal | " + " | ".join(f"{n:,}".replace(",", " ") + " cells" for n in _sizes(rows))
             + " | Met |", "|---|" + "---|" * (len(_sizes(rows)) + 1)]
    for text, figs in goals(rows):
        by_n = {n: (f, ok) for n, f, ok in figs}
        cells = [(by_n[n][0] + (" (missed)" if by_n[n][1] is False else "")) if n in by_n else "-"
                 for n in _sizes(rows)]
        lines.append(f"| {text} | " + " | ".join(cells) + f" | {verdict([ok for _, _, ok in figs])} |")
    return lines


def _sizes(rows):
    return sorted({r.n for r in rows})


def headline_lines(rows):
    """The goals at the largest size measured, for the README."""
    if not rows:
        return []
    n = max(_sizes(rows))
    lines = [f"| Goal ({n:,} cells) | Measured | Met |".replace(",", " "), "|---|---|---|"]
    for text, figs in goals(rows):
        for size, f, ok in figs:
            if size == n:
                lines.append(f"| {text} | {f} | {verdict([ok])} |")
    return lines


# --- files and processes: the end-to-end rows of bench/xlsx_write.py,
# bench/xlsx_read.py, bench/pickle_bench.py and bench/after_free.py, each of which checks that its
# sides did the same work (cells written and read back, hits, equal books)

def file_sections(reps):
    import after_free
    import pickle_bench
    import xlsx_read
    import xlsx_write

    sections = []
    print("# 6. Report to .xlsx", file=sys.stderr, flush=True)
    sections.append(("6. Report to .xlsx (build + write)",
                     xlsx_write.report(xlsx_write.run(reps=max(1, reps)))))
    print("# 7. Search of an .xlsx file", file=sys.stderr, flush=True)
    logged = []
    read_rows = xlsx_read.run(reps=max(1, reps), log=logged.append)
    sections.append(("7. Search of an .xlsx file (load + find_cells_by_regex)",
                     logged + xlsx_read.goal_lines(read_rows)))
    print("# 8. Pickling", file=sys.stderr, flush=True)
    lines = []
    for r in pickle_bench.run(reps=max(1, reps)):
        lines.append(f"{r['op']}, {r['n']} cells: {r['vellox'] * 1e3:.1f} ms against {r['alt']} "
                     f"{r['alt_value'] * 1e3:.1f} ms, ratio {r['ratio']:.2f}: "
                     f"{'met' if r['met'] else 'NOT MET'} ({r['goal']})")
    sections.append(("8. Pickling a book", lines))
    print("# 9. A workbook built after a bigger one was freed", file=sys.stderr, flush=True)
    sections.append(("9. A workbook built after a bigger one was freed (after/before)", after_free.run()))
    for title, body in sections:
        print(f"\n{title}")
        for line in body:
            print(line, flush=True)
    return sections


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def source_state():
    """The commit of the tree measured, and whether it had local changes."""
    try:
        head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT,
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no", "--", "src"],
                               cwd=ROOT, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return head + (" with local changes in src/" if dirty else "")


def environment():
    import openpyxl
    import orjson
    import vellox
    return {
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "commit": source_state(),
        "cpu": cpu_model(),
        "processors": os.cpu_count(),
        "available": len(os.sched_getaffinity(0)),
        "python": sys.version.split()[0] + " (" + platform.python_implementation() + ")",
        "versions": {
            "vellox": vellox.__version__,
            "openpyxl": openpyxl.__version__,
            "orjson": orjson.__version__,
            "json (standard library)": json.__version__,
            "re (standard library)": "Python " + platform.python_version(),
        },
    }


def markdown(rows, env, elapsed, load, reps, files=()):
    reps_text = ", ".join(f"{k} at {n:,} cells".replace(",", " ") for n, k in sorted(reps.items()))
    lines = [
        "# Benchmarks",
        "",
        "vellox measured side by side with the libraries a user would pick instead, "
        "in the same process (written by `make bench`, which runs `bench/run.py`).",
        "",
        f"Each time is the median of several runs ({reps_text}; the garbage collector "
        "paused during each run). The ratio is the "
        "alternative's time over vellox's, so above 1 means vellox is faster; for memory it "
        "is vellox's bytes per cell over openpyxl's, so below 1 means vellox uses less.",
        "",
        "## Machine",
        "",
        f"- Date: {env['date']}; vellox source: {env['commit']}",
        f"- Processor: {env['cpu']}",
        f"- Processors: {env['processors']} ({env['available']} available to the run)",
        f"- Load average (1 min) at start and end: {load[0]:.2f} / {load[1]:.2f}",
        f"- Python: {env['python']}",
        f"- Duration of the run: {elapsed / 60:.1f} min",
        "",
        "| Library | Version |",
        "|---|---|",
    ]
    lines += [f"| {k} | {v} |" for k, v in env["versions"].items()]
    lines += ["", "## Goals", ""] + goal_lines(rows)
    lines += ["", "## Results", ""] + table_lines(rows)
    for title, body in files:
        lines += ["", f"## {title}", "", "```"] + list(body) + ["```"]
    lines += [
        "",
        "## What is measured",
        "",
        f"The grid has {w.NCOLS} columns; its columns hold, in turn, texts (\"item 123\"), "
        "integers, decimals and booleans. vellox is given every value as text and parses it; "
        "openpyxl and the foreign cells get the typed Python values. The scenarios run one "
        "after the other in one process, each size after the last (so a workbook is built where "
        "earlier ones were freed, as in a long-running report service); memory and the "
        "processor comparison run in fresh processes.",
        "",
        "1. Build: a new workbook filled cell by cell, `Sheet.cell(row, col, text)` against "
        "openpyxl's `Worksheet.cell(row=, column=, value=)`.",
        "2. Memory: in a fresh process per side, the growth of resident memory while the grid "
        "is stored, divided by the number of cells, after the cell handles are released and a "
        "garbage collection; the values are made inside the loop, so what a side keeps of them "
        "counts. The numeric grid holds integers and decimals only.",
        "3. Document: `Book.to_json()` against `orjson.dumps` and `json.dumps` of the same "
        "workbook's `Book.to_dict()` (made once, outside the timing).",
        f"4. Search, on a sheet holding the grid: `find_cells_by_regex(\"{w.REGEX}\")` "
        f"(a twentieth of the cells), `find_cell_by_str(\"{w.TARGET_VALUE}\")` (only the last "
        f"cell, padded with spaces), `find_cells_by_str(\"{w.SAME_VALUE}\")` (the true booleans, "
        "a fifteenth of the cells) and `find_cells_between_regex` (a block of a tenth of the "
        "rows), against a loop over openpyxl's `iter_rows()` and a loop over a plain list of "
        "the value texts, both with precompiled `re` patterns (case-insensitive, as vellox's) "
        "and `str.strip()`; the loops stop where a user's loop would. Every row counts its "
        "hits: the sides must find the same number of cells, and a search that finds none "
        "stops the run. Then the vellox searches in a fresh process whose "
        "affinity mask holds one processor, against one holding two (the worker pool sizes "
        "itself from the mask at its first use).",
        "5. Readable: foreign cells given as dictionaries with the six fields. "
        "`readable.create_finder` converts them, `readable.find_cells_by_regex(regex, cells)` "
        "converts and searches them, and `ReadableSheet.find_cells_by_regex` searches the "
        "converted sheet; against pure-Python loops that read the same six fields (and apply "
        "`re`). The per-cell cost is the ns/cell figure.",
        "",
        "![Time per cell against size](benchmarks.png)",
        "",
        "## Headline (for the README)",
        "",
    ] + headline_lines(rows) + [""]
    return "\n".join(lines)


COLORS = {"vellox": "tab:blue", "openpyxl": "tab:orange", "openpyxl loop": "tab:orange",
          "orjson": "tab:green", "json": "tab:red", "plain list": "tab:green",
          "1 processor": "tab:purple", "2 processors": "tab:blue"}
SEARCH_OPS = ("find_cells_by_regex", "find_cell_by_str", "find_cells_by_str", "find_cells_between_regex")


def plot(series, path):
    """Time per cell against size: one panel for building, one for the document,
    one per search, and one for the searches on one processor against two."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = [("1. Build", [k for k in series if k[0] == "build"]),
              ("3. Document", [k for k in series if k[0] == "document"])]
    panels += [(f"4. Search: {op}", [k for k in series if k[:2] == ("search", op)]) for op in SEARCH_OPS]
    panels.append(("4. Search: vellox on 1 and 2 processors", [k for k in series if k[0] == "cpus"]))
    panels = [p for p in panels if p[1]]
    if not panels:
        return False
    ncols = min(3, len(panels))
    nrows = (len(panels) + ncols - 1) // ncols
    fig, axes = plt.subplots(nrows, ncols, figsize=(5 * ncols, 3.8 * nrows), squeeze=False)
    markers = dict(zip(SEARCH_OPS, ("o", "s", "D", "^")))
    for ax, (title, keys) in zip(axes.flat, panels):
        for key in keys:
            pts = sorted(series[key].items())
            side = key[-1]
            label, marker = side, "o"
            if key[0] == "cpus":
                label, marker = f"{key[1]}, {side}", markers[key[1]]
            ax.plot([p[0] for p in pts], [p[1] * 1e9 for p in pts], marker=marker,
                    color=COLORS.get(side), label=label,
                    linestyle="--" if side == "1 processor" else "-")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(title, fontsize=10)
        ax.set_xlabel("cells")
        ax.set_ylabel("ns per cell (median)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    for ax in list(axes.flat)[len(panels):]:
        ax.set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default=",".join(map(str, SIZES)))
    ap.add_argument("--scenarios", default=",".join(SCENARIOS))
    ap.add_argument("--reps-scale", type=float, default=1.0,
                    help="multiply the number of runs per size (at least one run)")
    ap.add_argument("--no-write", action="store_true", help="print only; leave docs/ alone")
    ap.add_argument("--no-files", action="store_true",
                    help="leave out the .xlsx and pickling rows (200 000 and 1 000 000 cells each)")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    scenarios = [s for s in args.scenarios.split(",") if s]
    for s in scenarios:
        if s not in RUNNERS:
            ap.error(f"unknown scenario {s!r}; known: {', '.join(SCENARIOS)}")

    env = environment()
    print(f"{env['cpu']}, {env['processors']} processors; Python {env['python']}; "
          + ", ".join(f"{k} {v}" for k, v in env["versions"].items() if "standard" not in k))
    start, load0 = time.perf_counter(), os.getloadavg()[0]
    for line in table_lines([])[:2]:
        print(line)
    rows, series = [], {}
    reps_used = {n: reps_for(n, args.reps_scale) for n in sizes}
    for scenario in scenarios:
        for n in sizes:
            t0 = time.perf_counter()
            reps = (max(1, round(MEMORY_REPS.get(n, 1) * args.reps_scale)) if scenario == "memory"
                    else reps_for(n, args.reps_scale))
            before = len(rows)
            RUNNERS[scenario](n, reps, rows, series)
            print(f"# {TITLES[scenario]}, {n} cells, {reps} runs: {time.perf_counter() - t0:.1f} s",
                  file=sys.stderr, flush=True)
            for line in table_lines(rows[before:])[2:]:
                print(line, flush=True)
    files = [] if args.no_files else file_sections(round(3 * args.reps_scale))
    elapsed, load1 = time.perf_counter() - start, os.getloadavg()[0]

    print()
    for line in goal_lines(rows):
        print(line)
    print(f"\n{elapsed:.0f} s; load average {load0:.2f} at start, {load1:.2f} at end")
    if not args.no_write:
        docs = os.path.join(ROOT, "docs")
        os.makedirs(docs, exist_ok=True)
        with open(os.path.join(docs, "benchmarks.md"), "w") as f:
            f.write(markdown(rows, env, elapsed, (load0, load1), reps_used, files))
        plotted = plot(series, os.path.join(docs, "benchmarks.png"))
        print(f"wrote docs/benchmarks.md{', docs/benchmarks.png' if plotted else ''}")


if __name__ == "__main__":
    main()
