"""Searching an .xlsx file: load it and find the cells matching a pattern.

    .venv/bin/python bench/xlsx_read.py [--sizes 200000,1000000] [--reps 3]

Each row times one side doing the whole job (load the file, then search every
cell's text with a case-insensitive pattern) against vellox doing the same
(`vellox.xlsx.load_finder` + `ReadableSheet.find_cells_by_regex`), the two
timed in turns so that a change in the machine's load falls on both alike;
it gives wall time and the process's processor time (all threads), and checks
that both sides read the same number of cells and found the same, non-zero,
number of hits. The sides: openpyxl (normal and read-only loading, each with a
Python `re` loop), python-calamine with a Python `re` loop, and pandas'
read_excel (calamine engine) with a Python `re` loop, where installed.

`run(sizes, reps)` returns the rows for bench/run.py; run alone, the script
prints them with the ratios and the goals.
"""

import argparse
import gc
import os
import re
import resource
import statistics
import sys
import tempfile
import time
import zipfile

COLUMNS = 10
# a sixth of the text cells (three columns in ten) say "total": a twentieth of all cells
PATTERN = r"total \d+$"
SIZES = (200_000, 1_000_000)


# --- the file -------------------------------------------------------------------

def _value(r, c):
    """Columns 1-3 texts, 4-6 integers, 7-9 decimals, 10 booleans."""
    k = r * COLUMNS + c
    if c <= 3:
        return ("s", f"Total {k}" if k % 6 == 0 else f"item {k} of {r}")
    if c <= 6:
        return ("n", str(k * 37 % 1000003 - 500000))
    if c <= 9:
        return ("n", f"{(k * 7919 % 1000003) / 100:.2f}")
    return ("b", "1" if k % 3 else "0")


def write_file(path, n):
    """An .xlsx file of n cells (n // 10 rows of 10 columns) with shared
    strings, as spreadsheet programs write them."""
    rows = n // COLUMNS
    strings, index = [], {}
    body = []
    for r in range(1, rows + 1):
        cells = []
        for c in range(1, COLUMNS + 1):
            kind, text = _value(r, c)
            ref = f"{chr(64 + c)}{r}"
            if kind == "s":
                i = index.setdefault(text, len(strings))
                if i == len(strings):
                    strings.append(text)
                cells.append(f'<c r="{ref}" t="s"><v>{i}</v></c>')
            elif kind == "b":
                cells.append(f'<c r="{ref}" t="b"><v>{text}</v></c>')
            else:
                cells.append(f'<c r="{ref}"><v>{text}</v></c>')
        body.append(f'<row r="{r}">{"".join(cells)}</row>')
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    ct = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{ct}.sheet.main+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{ct}.worksheet+xml"/>'
            f'<Override PartName="/xl/sharedStrings.xml" ContentType="{ct}.sharedStrings+xml"/>'
            f'<Override PartName="/xl/styles.xml" ContentType="{ct}.styles+xml"/></Types>'),
        "_rels/.rels": (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}">'
                        f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        "xl/workbook.xml": (f'<?xml version="1.0" encoding="UTF-8"?><workbook {ns} xmlns:r="{rel}"><sheets>'
                            '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}">'
            f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{rel}/styles" Target="styles.xml"/></Relationships>'),
        "xl/styles.xml": (f'<?xml version="1.0" encoding="UTF-8"?><styleSheet {ns}>'
                          '<cellXfs count="1"><xf numFmtId="0"/></cellXfs></styleSheet>'),
        "xl/sharedStrings.xml": (f'<?xml version="1.0" encoding="UTF-8"?><sst {ns} count="{len(strings)}" '
                                 f'uniqueCount="{len(strings)}">'
                                 + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>"),
        "xl/worksheets/sheet1.xml": (f'<?xml version="1.0" encoding="UTF-8"?><worksheet {ns}>'
                                     f'<dimension ref="A1:J{rows}"/><sheetData>' + "".join(body)
                                     + "</sheetData></worksheet>"),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return rows * COLUMNS


# --- the sides ------------------------------------------------------------------

def side_vellox(path):
    from vellox import xlsx
    sheet = xlsx.load_finder(path).sheets[0]
    hits = sheet.find_cells_by_regex(PATTERN)
    return sheet, len(hits)


def _re_loop(values):
    search = re.compile(PATTERN, re.IGNORECASE).search
    cells = hits = 0
    for v in values:
        if v is None or v == "":
            continue
        cells += 1
        if search(v if isinstance(v, str) else str(v)):
            hits += 1
    return cells, hits


def side_openpyxl(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    return _re_loop(c.value for c in ws._cells.values())


def side_openpyxl_read_only(path):
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    try:
        ws = wb.worksheets[0]
        ws.reset_dimensions()
        return _re_loop(v for row in ws.iter_rows(values_only=True) for v in row)
    finally:
        wb.close()


def side_calamine(path):
    from python_calamine import CalamineWorkbook
    rows = CalamineWorkbook.from_path(str(path)).get_sheet_by_index(0).to_python()
    return _re_loop(v for row in rows for v in row)


def side_pandas(path):
    import pandas as pd
    frame = pd.read_excel(path, header=None, engine="calamine")
    return _re_loop(v for v in frame.to_numpy().ravel() if not (isinstance(v, float) and v != v))


def _available(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


SIDES = [
    ("openpyxl load_workbook + re loop", "openpyxl", side_openpyxl),
    ("openpyxl read_only + re loop", "openpyxl", side_openpyxl_read_only),
    ("python-calamine + re loop", "python_calamine", side_calamine),
    ("pandas read_excel(engine=calamine) + re loop", "pandas", side_pandas),
]


def _cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)  # every thread of the process
    return usage.ru_utime + usage.ru_stime


def timed(fn, reps):
    """Median wall and processor time of reps calls, and the last result. The
    previous result is dropped before each call, outside the timing."""
    walls, cpus, result = [], [], None
    for _ in range(reps):
        result = None
        gc.collect()
        c0, t0 = _cpu(), time.perf_counter()
        result = fn()
        walls.append(time.perf_counter() - t0)
        cpus.append(_cpu() - c0)
    return statistics.median(walls), statistics.median(cpus), result


def paired(fa, fb, reps):
    """Times fa and fb in turns, so that a change in the machine's load
    falls on both sides alike; medians of each, and their last results."""
    a, b = ([], [], None), ([], [], None)
    for _ in range(reps):
        wa, ca, ra = timed(fa, 1)
        del ra
        wb, cb, rb = timed(fb, 1)
        a = (a[0] + [wa], a[1] + [ca], None)
        b = (b[0] + [wb], b[1] + [cb], rb)
    ra = fa()
    return ((statistics.median(a[0]), statistics.median(a[1]), ra),
            (statistics.median(b[0]), statistics.median(b[1]), b[2]))


# --- the run --------------------------------------------------------------------

def run(sizes=SIZES, reps=3, slow_reps=1, log=print):
    """Rows of dicts: size, side, seconds and cpu_seconds (the side's),
    vellox_seconds and vellox_cpu_seconds (vellox's, timed in turns with the
    side), ratio and cpu_ratio (the side's over vellox's), cells, hits."""
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            path = os.path.join(tmp, f"search-{n}.xlsx")
            cells = write_file(path, n)
            sheet, hits = side_vellox(path)
            vellox_cells = len(sheet.cells)
            del sheet
            assert vellox_cells == cells and hits > 0, (vellox_cells, cells, hits)
            log(f"{n:>9} cells, {hits} hits; each side timed in turns with vellox "
                "(load_finder + find_cells_by_regex), wall (processor) time:")
            for name, module, fn in SIDES:
                if not _available(module):
                    log(f"    {name}: not installed")
                    continue
                slow = module in ("openpyxl", "pandas") and n > 200_000
                (tv, cv, (_, vhits)), (t, c, (side_cells, side_hits)) = paired(
                    lambda: side_vellox(path), lambda: fn(path), slow_reps if slow else reps)
                assert vhits == hits
                assert side_cells == cells, (name, side_cells, cells)
                assert side_hits == hits, (name, side_hits, hits)
                rows.append({"size": n, "side": name, "seconds": t, "cpu_seconds": c,
                             "vellox_seconds": tv, "vellox_cpu_seconds": cv,
                             "ratio": t / tv, "cpu_ratio": c / cv, "cells": cells, "hits": hits})
                log(f"    {name}: {t * 1e3:8.1f} ms ({c * 1e3:8.1f} ms) against vellox {tv * 1e3:7.1f} ms "
                    f"({cv * 1e3:7.1f} ms): vellox {t / tv:5.1f}x ({c / cv:5.1f}x) faster")
    return rows


GOALS = [
    ("at least as fast as python-calamine + a Python re loop", "python-calamine + re loop", 1.0),
    ("at least 10x faster than openpyxl (load_workbook + re loop)", "openpyxl load_workbook + re loop", 10.0),
]


def goal_lines(rows):
    lines = []
    for text, side, need in GOALS:
        got = [r for r in rows if r["side"] == side]
        if not got:
            lines.append(f"goal {text}: not measured ({side} not installed)")
            continue
        for r in got:
            verdict = "met" if r["ratio"] >= need else "NOT MET"
            lines.append(f"goal {text}, {r['size']} cells: {r['ratio']:.1f}x wall "
                         f"({r['cpu_ratio']:.1f}x processor time) -> {verdict}")
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args(argv)
    rows = run(tuple(int(s) for s in args.sizes.split(",")), args.reps)
    for line in goal_lines(rows):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
