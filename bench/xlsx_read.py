"""Searching an .xlsx file: load it and find the cells matching a pattern.

    .venv/bin/python bench/xlsx_read.py [--sizes 200000,1000000] [--reps 3]

Each row times one side doing the whole job (load the file, then search every
cell's text with a case-insensitive pattern) against vellox doing the same
(`vellox.xlsx.load_finder` + `ReadableSheet.find_cells_by_regex`), and checks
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


def timed(fn, reps):
    """Median wall time of reps calls, and the last result. The previous
    result is dropped before each call, outside the timing."""
    times, result = [], None
    for _ in range(reps):
        result = None
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), result


# --- the run --------------------------------------------------------------------

def run(sizes=SIZES, reps=3, slow_reps=1, log=print):
    """Rows of dicts: size, side, seconds, vellox_seconds, ratio (the side's
    time over vellox's), cells, hits."""
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            path = os.path.join(tmp, f"search-{n}.xlsx")
            cells = write_file(path, n)
            tv, (sheet, hits) = timed(lambda: side_vellox(path), reps)
            vellox_cells = len(sheet.cells)
            del sheet
            assert vellox_cells == cells and hits > 0, (vellox_cells, cells, hits)
            log(f"{n:>9} cells  vellox load_finder + find_cells_by_regex: {tv * 1e3:9.1f} ms "
                f"({tv / cells * 1e6:.3f} us/cell, {hits} hits)")
            for name, module, fn in SIDES:
                if not _available(module):
                    log(f"{'':>9}        {name}: not installed")
                    continue
                slow = module == "openpyxl" or module == "pandas"
                t, (side_cells, side_hits) = timed(lambda: fn(path), slow_reps if slow and n > 200_000 else reps)
                assert side_cells == cells, (name, side_cells, cells)
                assert side_hits == hits, (name, side_hits, hits)
                rows.append({"size": n, "side": name, "seconds": t, "vellox_seconds": tv,
                             "ratio": t / tv, "cells": cells, "hits": hits})
                log(f"{'':>9}        {name}: {t * 1e3:9.1f} ms ({t / cells * 1e6:.3f} us/cell) "
                    f"-> vellox {t / tv:5.1f}x faster")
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
            lines.append(f"goal {text}, {r['size']} cells: {r['ratio']:.1f}x -> {verdict}")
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
