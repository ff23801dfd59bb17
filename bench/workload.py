"""The data every scenario works on, and the measuring helpers they share.

A grid of NCOLS columns holds, column by column, texts, integers, decimals
and booleans. vellox receives each value as the text a report would hold
(`Sheet.cell` parses it); openpyxl and the foreign-cell dictionaries receive
the typed Python value that the same text stands for, as a user of those
libraries would pass it.
"""

import gc
import os
import statistics
import time

NCOLS = 10

# Kind of each column, cycling: text, integer, decimal, boolean.
_KINDS = ("s", "i", "d", "b")

# Search targets placed into every grid (see place_markers).
TARGET_TEXT = "  Grand total "       # the last cell in row-major order
TARGET_VALUE = "Grand total"         # what find_cell_by_str looks for
START_TEXT = "Section start"
END_TEXT = "Section end"
# A twentieth of the cells: the texts of column 1 in every other row ("item
# 10", "item 30", ...: the number is 10 (row - 1), its tens digit odd).
REGEX = r"^item \d*[13579]0$"
# find_cells_by_str: the true booleans, a fifteenth of the cells.
SAME_VALUE = "true"
BEFORE_REGEX = r"^section start$"
AFTER_REGEX = r"^section end$"


def shape(n):
    """Rows and columns of a grid of n cells (n a multiple of NCOLS)."""
    assert n % NCOLS == 0, n
    return n // NCOLS, NCOLS


def kind(col):
    return _KINDS[(col - 1) % len(_KINDS)]


def typed_value(row, col, numeric=False):
    """The Python value of cell (row, col); numeric grids hold no text or booleans."""
    k = (row - 1) * NCOLS + (col - 1)
    what = ("i", "d")[(col - 1) % 2] if numeric else kind(col)
    if what == "s":
        return f"item {k}"
    if what == "i":
        return (k * 7919) % 1000003
    if what == "d":
        return k + 0.25
    return k % 3 == 0


def text_of(value):
    """The text vellox is given for a typed value (and shows as its value)."""
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def marker_cells(n):
    """The cells (row, col) -> text that carry the search targets."""
    rows, cols = shape(n)
    start = max(1, int(rows * 0.45))
    end = max(start + 1, int(rows * 0.55))
    return {
        (start, 1): START_TEXT,
        (end, 1): END_TEXT,
        (rows, cols): TARGET_TEXT,
    }


def markers_span(n):
    """First and last row of the block between the start and end markers."""
    rows, _ = shape(n)
    start = max(1, int(rows * 0.45))
    return start, max(start + 1, int(rows * 0.55))


def grid(n, numeric=False, markers=True):
    """Row-major list of (row, col, typed value) for a grid of n cells."""
    rows, cols = shape(n)
    marks = marker_cells(n) if markers and not numeric else {}
    out = []
    append = out.append
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            v = marks.get((r, c))
            append((r, c, typed_value(r, c, numeric) if v is None else v))
    return out


def as_texts(cells):
    """The same grid with every value given as its text."""
    return [(r, c, text_of(v)) for r, c, v in cells]


def foreign_dicts(cells):
    """The same grid as foreign cells: dictionaries with the six fields."""
    def data_type(v):
        if isinstance(v, bool):
            return "b"
        if isinstance(v, (int, float)):
            return "n"
        return "s"
    return [
        {"row": r, "column": c, "value": v, "formula": None,
         "data_type": data_type(v), "style_id": 0}
        for r, c, v in cells
    ]


# --- building the workbooks -------------------------------------------------

def build_vellox(text_cells):
    import vellox
    book = vellox.Book()
    sheet = book.add_sheet("Data")
    cell = sheet.cell
    for r, c, t in text_cells:
        cell(r, c, t)
    return book, sheet


def build_openpyxl(typed_cells):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    cell = ws.cell
    for r, c, v in typed_cells:
        cell(row=r, column=c, value=v)
    return wb, ws


# --- measuring --------------------------------------------------------------

def timed(fn, reps):
    """Median wall time of reps calls of fn, and its last result.

    The cyclic garbage collector is paused during each call (as timeit does),
    so a collection triggered by one side's allocations does not land on the
    other side's figure.
    """
    times = []
    result = None
    for _ in range(reps):
        result = None
        gc.collect()
        gc.disable()
        try:
            t0 = time.perf_counter()
            result = fn()
            times.append(time.perf_counter() - t0)
        finally:
            gc.enable()
    return statistics.median(times), result


def hits(result):
    """How many cells a search result names: a list's length, 1 for one cell
    (or one position), 0 for None."""
    if result is None:
        return 0
    return len(result) if isinstance(result, list) else 1


def check_hits(op, counts):
    """Raises unless every side of `op` found the same non-zero number of
    cells; `counts` maps a side to its hit count. Returns the count."""
    found = set(counts.values())
    if len(found) != 1:
        raise RuntimeError(f"{op}: the sides disagree on the number of hits: {counts}")
    (n,) = found
    if n == 0:
        raise RuntimeError(f"{op}: no side found anything, the row would measure an empty search")
    return n


def rss_bytes():
    """Resident memory of this process."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
