"""Eight threads for a bounded time on shared books, sheets and cells.

The threads add sheets and copies, create cells and set them through every
setter, delete rows and columns, add comments and merged ranges, search on
all three surfaces (Sheet methods, the `readable` functions over lists of
foreign cells and of ReadableCell objects, ReadableSheet methods and the
Finder) and serialise. On a free-threaded interpreter with PYTHON_GIL=0 they
really run at once. Afterwards every document parses, no sheet lists two
cells at one coordinate, every handle still reads, and the searches over
data nobody changes gave the same answers all along.

The work runs in a child process, which joins its threads with a timeout,
so that a deadlock fails the test (with the stacks of every thread) instead
of hanging it. VELLOX_STRESS_SECONDS sets the time (default 3 seconds); run
this file directly to stress in the foreground.

Rows and columns are deleted only in sheets that share no cell with another
sheet: deleting in a sheet made by copy_sheet (or copied from) renumbers
records that the other sheet files under their old coordinates, which may
then legitimately list two cells at one coordinate. add_merge_cells and
add_comment take their Sheet object for themselves, so each of those calls
gets a Sheet object of its own; any exception in a thread fails the test."""
import datetime
import faulthandler
import json
import os
import random
import subprocess
import sys
import threading
import time
import traceback

import pytest

import vellox
from vellox import Book, Service, readable

THREADS = 8
SECONDS = float(os.environ.get("VELLOX_STRESS_SECONDS", "3"))
JOIN_TIMEOUT = 60    # seconds a thread may need past the deadline to finish its last operation
BIG = 100            # the big sheet has BIG x BIG cells: its searches run on the worker pool
FOREIGN = 5000       # cells in the foreign lists: their searches run on the pool too
MAX_SHEETS = 30      # per workbook
MAX_ADDS = 3000      # comments and merged ranges, all threads together


def foreign_cell(r, c, text):
    return {"row": r, "column": c, "value": text, "formula": None, "data_type": "s", "style_id": None}


class Shared:
    """Everything the threads share, and the answers that must not change."""

    def __init__(self):
        self.book = Book()
        self.book2 = Book()
        self.service = Service(object())
        self.lock = threading.Lock()  # guards the counters below, not the module's objects
        self.adds = 0
        self.big = self.book.add_sheet("big")
        for r in range(1, BIG + 1):
            for c in range(1, BIG + 1):
                self.big.cell(r, c, f"v{(r * c) % 97}")
        # sheets whose coordinates never change (30 x 10 cells): copy
        # sources, and the copies
        self.fixed = [self.book.add_sheet("fixed0"), self.book.add_sheet("fixed1"),
                      self.book2.add_sheet("fixed2"), self.service._add_sheet("fixed3")]
        for s in self.fixed:
            for r in range(1, 31):
                for c in range(1, 11):
                    s.cell(r, c, f"f{r}-{c}")
        self.fixed_count = 300
        for k in range(3):
            s = self.book.add_sheet(f"small{k}")
            s.cell(1, 1, "start")
        self.service._add_sheet("small3").cell(1, 1, "s")

        self.foreign = [foreign_cell(1 + i // 50, 1 + i % 50, f"w{i % 31}") for i in range(FOREIGN)]
        big_foreign = {"name": "data", "sheet_state": "visible", "merge_cells": [[1, 2, 1, 2]],
                       "cells": [foreign_cell(1 + i // 50, 1 + i % 50, f"w{i % 31}") for i in range(FOREIGN)]}
        small_foreign = [{"name": f"s{k}", "sheet_state": "hidden", "merge_cells": [],
                          "cells": [foreign_cell(1, 1, "A"), foreign_cell(2, 1, "x"), foreign_cell(3, 1, "B")]}
                         for k in range(4)]
        self.foreign_sheets = [big_foreign] + small_foreign
        self.finder = readable.Finder(self.foreign_sheets)
        self.rbig = self.finder.sheets[0]
        self.rcells = self.rbig.cells
        # answers over data that no thread changes
        self.expect = {
            "rbig regex": len(self.rbig.find_cells_by_regex("^w1$")),
            "rbig between": len(self.rbig.find_cells_between_regex("^w0$", "^w30$")),
            "rcells str": len(readable.find_cells_by_str("w7", self.rcells)),
            "rcells range": len(readable.find_cells_range_rows(10, 20, self.rcells)),
            "finder without": len(self.finder.get_sheets_without_names(["s1"])),
            "big regex": len(self.big.find_cells_by_regex("^v1$")),
            "rbig cols": len(self.rbig.find_cells_range_cols(1, 1)),
            "rcells row": len(readable.find_cells_range_rows(10, 10, self.rcells)),
        }
        assert self.expect["rbig regex"] > 0 and self.expect["rcells str"] > 0

        self.cells = []      # Cell handles, shared by every thread
        self.readables = []  # ReadableCell and ReadableSheet handles

    def keep(self, pool, obj, limit=2000):
        if len(pool) < limit:
            pool.append(obj)
        else:
            pool[random.randrange(limit)] = obj

    def count_add(self):
        with self.lock:
            self.adds += 1
            return self.adds <= MAX_ADDS


def deletable(sheet):
    return sheet.name.startswith(("small", "new", "big"))


def copyable(sheet):
    return not deletable(sheet)


def pick_sheet(rng, sh, which=None):
    book = rng.choice((sh.book, sh.book2))
    sheets = [s for s in book.sheets if which is None or which(s)]
    return rng.choice(sheets) if sheets else sh.fixed[0]


def own_handle(rng, sh):
    """A new Sheet object, used by this thread alone: add_merge_cells and
    add_comment take their handle exclusively."""
    book = rng.choice((sh.book, sh.book2))
    n = len(book.sheets)
    return book.get_sheet_index(rng.randrange(n))


TEXTS = ["A", "B", "x", "Total", " 12 ", "3.5", "-7", "true", "2024-01-02 03:04:05", "", "ünï", "nan"]


# --- operations: each takes the shared state and a Random ---------------------------

def op_add_sheet(sh, rng):
    book = rng.choice((sh.book, sh.book2, sh.service))
    count = len(book._sheets if book is sh.service else book.sheets)
    if count < MAX_SHEETS:
        add = book._add_sheet if book is sh.service else book.add_sheet
        s = add(f"new{rng.randrange(1000)}", rng.choice(["visible", "hidden"]))
        s.cell(1, 1, "n")
    else:
        (sh.service._get_sheet_name if book is sh.service else book.get_sheet_name)("new1")


def op_copy_sheet(sh, rng):
    book = rng.choice((sh.book, sh.book2, sh.service))
    count = len(book._sheets if book is sh.service else book.sheets)
    if count < MAX_SHEETS:
        src = pick_sheet(rng, sh, copyable)
        copy = (book._copy_sheet if book is sh.service else book.copy_sheet)(src)
        assert copy.name.startswith("Sheet ")


def op_cell(sh, rng):
    s = pick_sheet(rng, sh)
    if deletable(s):
        r, c = rng.randint(1, 40), rng.randint(1, 12)
    else:  # existing coordinates only: these sheets keep their cell count
        r, c = rng.randint(1, 30), rng.randint(1, 10)
    cell = s.cell(r, c, rng.choice(TEXTS) if rng.random() < 0.7 else None)
    sh.keep(sh.cells, cell)


def op_set_cell(sh, rng):
    if not sh.cells:
        return
    cell = rng.choice(sh.cells)
    k = rng.randrange(9)
    if k == 0:
        cell.value = rng.choice(TEXTS)
    elif k == 1:
        cell.formula = "=A1+1"
    elif k == 2:
        cell.style = rng.choice(["b", "i"])
    elif k == 3:
        cell.hidden_value = "h"
    elif k == 4:
        cell.set_value_number(rng.random() * 100)
    elif k == 5:
        cell.set_value_integer(rng.randint(-2**31, 2**31 - 1))
    elif k == 6:
        cell.set_value_bool(rng.random() < 0.5)
    elif k == 7:
        cell.set_value_datetime(datetime.datetime(2024, 1, 1 + rng.randrange(28), 12, 30, 0, rng.randrange(10**6)))
    else:
        cell.row, cell.column, cell.letter, cell.value, cell.formula, cell.style, cell.data_type
        cell.hidden_value, cell.is_formula, cell.is_value_bool, cell.is_value_numeric
        cell.is_value_integer, cell.is_value_datetime, cell.is_value_empty, repr(cell)


def op_delete(sh, rng):
    s = pick_sheet(rng, sh, deletable)
    if not deletable(s):
        return
    if s.name == "big":
        # keep the big sheet big: take one row out, put one in at the end
        s.delete_rows(rng.randint(1, BIG), 1)
        end = s.max_row + 1
        for c in range(1, BIG + 1, 7):
            s.cell(end, c, f"v{c % 97}")
    elif rng.random() < 0.5:
        s.delete_rows(rng.randint(0, 40), rng.randint(0, 3))
    else:
        s.delete_cols(rng.randint(0, 12), rng.randint(0, 2))


def op_layout(sh, rng):
    s = own_handle(rng, sh)
    k = rng.randrange(8)
    if k == 0 and sh.count_add():
        s.add_comment(rng.randint(1, 30), rng.randint(1, 10), "note", "ann")
    elif k == 1 and sh.count_add():
        s.add_merge_cells(rng.randint(1, 30), rng.randint(1, 30), rng.randint(1, 10), rng.randint(1, 10))
    elif k == 2:
        for comment in s.comments[:5]:
            comment.author = "bob"
            comment.text = comment.text + "!" if len(comment.text) < 40 else "t"
            comment.row, comment.column, comment.coordinate
    elif k == 3:
        s.set_height_row(rng.randint(1, 50), rng.random() * 40)
        s.set_hidden_row(rng.randint(1, 50), rng.random() < 0.5)
    elif k == 4:
        s.set_width_column(rng.randint(1, 20), rng.random() * 40)
        s.set_hidden_column(rng.randint(1, 20), rng.random() < 0.5)
    elif k == 5:
        s.get_height_by_row(3), s.get_hidden_by_row(3), s.get_width_by_column(2), s.get_hidden_by_column(2)
    elif k == 6:
        s.merge_cells, s.sheet_state, s.max_row, s.max_column, repr(s)
        s.set_sheet_state(rng.choice(["visible", "hidden"]))
    else:
        if deletable(s):
            s.name = s.name  # rename to itself: names classify sheets
        s.get_cells_by_range(1, 10, 1, 5), s.get_value_cell(2, 2)


def op_sheet_search(sh, rng):
    s = sh.big if rng.random() < 0.4 else pick_sheet(rng, sh)
    k = rng.randrange(12)
    pattern = rng.choice(["^v1$", "v[0-9]", "a", "^$", "(?-i)T"])
    if k == 0:
        r = s.find_cell_by_str(rng.choice(["v5", "Total", "x"]))
    elif k == 1:
        r = s.find_cells_by_str("v5")
    elif k == 2:
        r = s.find_cell_by_letter(rng.choice(["A1", "c7", "$B$2"]))
    elif k == 3:
        r = s.find_value_by_coords(rng.randint(1, 40), rng.randint(1, 12))
    elif k == 4:
        r = s.find_cells_range_rows(5, 25)
    elif k == 5:
        r = s.find_cells_range_cols(2, 4)
    elif k == 6:
        r = s.find_cell_by_regex(pattern)
    elif k == 7:
        r = s.find_cells_by_regex(pattern)
    elif k == 8:
        r = s.find_cells_for_rows_by_regex(pattern, 5)
    elif k == 9:
        r = s.find_cells_for_cols_by_regex(pattern, 5)
    elif k == 10:
        r = s.find_cells_multi_regex("^v1$", "^v2$")
    else:
        r = s.find_cells_between_regex("^A$", "^B$")
    if isinstance(r, list) and r:
        sh.keep(sh.cells, rng.choice(r))


def op_readable_search(sh, rng):
    k = rng.randrange(8)
    if k == 0:
        n = len(readable.find_cells_by_str("w7", sh.rcells))
        assert n == sh.expect["rcells str"], n
    elif k == 1:
        n = len(readable.find_cells_range_rows(10, 20, sh.rcells))
        assert n == sh.expect["rcells range"], n
    elif k == 2:
        readable.find_cells_by_regex("^w1", sh.foreign)
    elif k == 3:
        readable.find_cells_between_regex("^w0$", "^w30$", sh.foreign)
    elif k == 4:
        readable.find_values_by_col_rows(3, [1, 5, 9], sh.foreign)
        readable.find_values_by_row_cols(2, (1, 2, 3), sh.rcells)
    elif k == 5:
        c = readable.find_cell_by_coords(4, 4, sh.rcells)
        readable.find_value_by_coords(4, 4, sh.foreign), readable.find_cell_by_letter("D4", sh.foreign)
        readable.find_cell_by_str("w3", sh.foreign), readable.find_cell_by_regex("w3", sh.rcells)
        sh.keep(sh.readables, c)
    elif k == 6:
        readable.find_cells_for_rows_by_regex("w", 3, sh.rcells), readable.find_cells_for_cols_by_regex("w", 3, sh.foreign)
        readable.find_cells_multi_regex("^w0$", "^w1$", sh.rcells), readable.find_cells_range_cols(1, 2, sh.foreign)
    else:
        # another thread's list changes under the search
        if len(sh.foreign) > FOREIGN + 200:
            del sh.foreign[-100:]
        else:
            sh.foreign.extend(foreign_cell(rng.randint(1, 200), rng.randint(1, 50), "x") for _ in range(50))


def op_readable_sheet(sh, rng):
    s = sh.rbig if rng.random() < 0.5 else rng.choice(sh.finder.sheets)
    k = rng.randrange(8)
    if k == 0 and s is sh.rbig:
        assert len(s.find_cells_by_regex("^w1$")) == sh.expect["rbig regex"]
        assert len(s.find_cells_between_regex("^w0$", "^w30$")) == sh.expect["rbig between"]
    elif k == 1:
        s.find_cell_by_str("w2"), s.find_cells_by_str("A"), s.find_cell_by_coords(1, 1), s.find_value_by_coords(2, 1)
    elif k == 2:
        s.find_cell_by_letter("a1"), s.find_cells_range_cols(1, 3), s.find_cells_range_rows(1, 3)
    elif k == 3:
        s.find_values_by_col_rows(1, [1, 2]), s.find_values_by_row_cols(1, [1, 2])
    elif k == 4:
        s.find_cell_by_regex("w"), s.find_cells_for_rows_by_regex("w", 2), s.find_cells_for_cols_by_regex("w", 2)
        s.find_cells_multi_regex("^A$", "^B$")
    elif k == 5:
        s.get_value_cell(1, 1), s.get_cells_by_range(1, 2), s.name, s.sheet_state, s.max_row, s.max_column
        s.merge_cells, repr(s)
    elif k == 6:
        cells = s.cells
        if cells:
            c = rng.choice(cells)
            c.row, c.column, c.letter, c.value, c.formula, c.style, c.data_type, c.is_formula, repr(c)
            sh.keep(sh.readables, c)
    else:
        sh.keep(sh.readables, s)


def op_finder(sh, rng):
    f = sh.finder
    k = rng.randrange(5)
    if k == 0:
        assert len(f.get_sheets_without_names(["s1"])) == sh.expect["finder without"]
        f.get_sheets_with_names(("s1", "s2", "s1"))
    elif k == 1:
        f.find_sheet_by_name("s3"), f.find_sheet_by_regex("^s[0-9]$"), f.get_sheet_index(2), repr(f)
    elif k == 2:
        sh.keep(sh.readables, rng.choice(f.sheets))
    else:
        small = readable.create_finder(sh.foreign_sheets[1:]) if k == 3 else readable.Finder(sh.foreign_sheets[1:])
        assert len(small.sheets) == 4


def op_serialise(sh, rng):
    k = rng.randrange(4)
    if k == 0:
        json.loads(sh.book.to_json())
    elif k == 1:
        sh.book2.to_dict()
    elif k == 2:
        json.loads(sh.service.to_json()), repr(sh.service), sh.service._sheets
    else:
        repr(sh.book), sh.book.sheets, sh.book2.get_sheet_name("fixed2")


OPERATIONS = [
    (op_add_sheet, 1), (op_copy_sheet, 1), (op_cell, 12), (op_set_cell, 12), (op_delete, 4),
    (op_layout, 8), (op_sheet_search, 10), (op_readable_search, 6), (op_readable_sheet, 6),
    (op_finder, 3), (op_serialise, 3),
]


def op_pooled_search(sh, rng):
    """Searches big enough for the worker pool, over data nobody changes:
    many at once, mostly short ones, so that the pool's jobs overlap."""
    k = rng.randrange(24)
    if k >= 6:  # short scans with short answers: the most jobs at once
        n = len(readable.find_cells_range_rows(10, 10, sh.rcells))
        assert n == sh.expect["rcells row"], n
        n = len(sh.rbig.find_cells_range_cols(1, 1))
        assert n == sh.expect["rbig cols"], n
    elif k == 1:
        n = len(readable.find_cells_by_str("w7", sh.rcells))
        assert n == sh.expect["rcells str"], n
    elif k == 2:
        n = len(sh.rbig.find_cells_by_regex("^w1$"))
        assert n == sh.expect["rbig regex"], n
    elif k == 3:
        n = len(sh.rbig.find_cells_between_regex("^w0$", "^w30$"))
        assert n == sh.expect["rbig between"], n
    elif k == 4:
        n = len(sh.big.find_cells_by_regex("^v1$"))
        assert n == sh.expect["big regex"], n
    else:
        n = len(sh.big.get_cells_by_range(1, 50, 1, 50))
        assert n == 2500, n


MODES = {
    "mixed": OPERATIONS,
    "pool": [(op_pooled_search, 1)],
}


def worker(sh, mode, seed, deadline, counts, errors):
    rng = random.Random(seed)
    ops = [op for op, weight in MODES[mode] for _ in range(weight)]
    n = 0
    while time.monotonic() < deadline:
        op = rng.choice(ops)
        try:
            op(sh, rng)
        except Exception as exc:
            errors.append(f"{op.__name__}: {traceback.format_exc()}")
            if len(errors) > 20:
                break
        n += 1
    counts[seed] = n


def verify(sh):
    """What must hold once the threads are done."""
    for owner in (sh.book, sh.book2, sh.service):
        text = owner.to_json()
        doc = json.loads(text)
        assert owner.to_dict() == doc
        sheets = owner._sheets if owner is sh.service else owner.sheets
        for sheet, sheet_doc in zip(sheets, doc["sheets"]):
            cells = sheet.cells
            coords = [(c.row, c.column) for c in cells]
            assert len(coords) == len(set(coords)), f"{sheet.name}: a coordinate twice"
            assert coords == [(c["row"], c["column"]) for c in sheet_doc["cells"]]
            if deletable(sheet):
                # each cell is filed under its own coordinates, in row-major order
                assert coords == sorted(coords), f"{sheet.name}: cells out of order"
                for c in cells:
                    assert sheet.find_value_by_coords(c.row, c.column) == c.value
            else:
                assert len(cells) == sh.fixed_count, f"{sheet.name}: {len(cells)} cells"
            for comment in sheet.comments:
                comment.author, comment.text, comment.coordinate
            sheet.merge_cells
    assert sh.big.max_row >= BIG - 1
    for c in sh.cells:
        c.row, c.column, c.value, c.formula, c.style, c.data_type, c.hidden_value, repr(c)
    for h in sh.readables:
        repr(h)
        if isinstance(h, readable.ReadableCell):
            h.value, h.letter
        else:
            h.cells
    assert len(sh.rbig.find_cells_by_regex("^w1$")) == sh.expect["rbig regex"]


def main(mode, seconds):
    faulthandler.enable()
    faulthandler.dump_traceback_later(seconds + JOIN_TIMEOUT + 120, exit=True)
    started = time.monotonic()
    sh = Shared()
    counts, errors = {}, []
    deadline = time.monotonic() + seconds
    setup = time.monotonic() - started
    threads = [threading.Thread(target=worker, args=(sh, mode, seed, deadline, counts, errors), daemon=True,
                                name=f"stress-{seed}") for seed in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()) + JOIN_TIMEOUT)
    alive = [t.name for t in threads if t.is_alive()]
    if alive:
        print(f"threads still running {JOIN_TIMEOUT} s after the deadline: {alive}", flush=True)
        faulthandler.dump_traceback(all_threads=True)
        os._exit(2)  # the stuck threads would hold up a normal exit
    ran = time.monotonic() - deadline + seconds
    total = sum(counts.values())
    gil = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else True
    print(f"stress ({mode}): {THREADS} threads, {total} operations in {ran:.1f} s "
          f"({total / ran:.0f} per second, interpreter lock {'on' if gil else 'off'}, "
          f"setup {setup:.1f} s)", flush=True)
    if errors:
        print("\n".join(errors[:20]), flush=True)
        os._exit(1)
    verify(sh)
    print("verified", flush=True)


# Run in a child: the fault this looks for is a crash as often as a wrong list.
ORDER_AFTER_GROWTH = """
import json, vellox
for n in range(1, 400):
    sheet = vellox.Book().add_sheet("S")
    for r in range(1, n + 1):
        sheet.cell(r, 1, "v%d" % r)
    want = [(r, 1, "v%d" % r) for r in range(1, n + 1)]
    assert [(c.row, c.column, c.value) for c in sheet.cells] == want  # the row-major order is now known
    sheet.cell(1, 1)              # an existing cell: nothing is added, but the map may grow
    sheet.cell(n, 1, "v%d" % n)   # the same with a value
    got = [(c.row, c.column, c.value) for c in sheet.cells]
    assert got == want, (n, got[:5])
    assert [c.value for c in sheet.get_cells_by_range(1, n, 1, 1)] == [w[2] for w in want], n
    assert len(sheet.find_cells_between_regex("^v1$", "^x$")) == n, n
print("ok")
"""


def test_ordered_reads_after_a_lookup_that_grows_the_map():
    # Reading a sheet in row-major order remembers that order; cell() on a
    # coordinate that exists adds nothing and must leave it valid.
    proc = subprocess.run([sys.executable, "-c", ORDER_AFTER_GROWTH], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0 and proc.stdout.strip() == "ok", \
        f"exit status {proc.returncode}\n{proc.stdout[-2000:]}\n{proc.stderr[-2000:]}"


@pytest.mark.parametrize("mode", MODES)
def test_stress(mode, capsys):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), mode, str(SECONDS)],
                          capture_output=True, text=True, timeout=SECONDS + JOIN_TIMEOUT + 240)
    summary = [l for l in proc.stdout.splitlines() if l.startswith("stress")]
    with capsys.disabled():
        print("\n" + (summary[0] if summary else "stress: no summary"))
    assert proc.returncode == 0 and "verified" in proc.stdout, \
        f"exit status {proc.returncode}\n{proc.stdout[-6000:]}\n{proc.stderr[-6000:]}"


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "mixed", float(sys.argv[2]) if len(sys.argv) > 2 else SECONDS)
