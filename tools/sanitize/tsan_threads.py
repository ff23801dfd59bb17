"""Threads on shared workbooks, for ThreadSanitizer: run with PYTHON_GIL=0 on
the sanitized free-threaded interpreter (tools/sanitize.sh tsan).

Eight threads work on one book for a fixed number of rounds each: adding
sheets and copies, creating and setting cells, deleting rows and columns,
comments, merged ranges, layout, every search surface (sheet methods,
readable functions on lists large enough for the worker pool, readable
sheets, the Finder), serialisation, pickling and loading a large document. The point is the synchronisation in
the core and the bindings (the record locks, the worker pool, the slab
allocator and the borrow counter), which ThreadSanitizer checks as the
threads run; the script itself only checks that every thread finished, that
the document parses and that no cell is filed twice.
"""

import datetime
import json
import pickle
import sys
import threading

import vellox
from vellox import readable

THREADS = 8
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
# The worker pool only takes inputs of at least 4096 cells.
BIG = 6000

book = vellox.Book()
base = book.add_sheet("Base")
for r in range(1, 41):
    for c in range(1, 6):
        base.cell(r, c, f"v{r * c % 7}")

foreign_cells = [
    {"row": i // 8 + 1, "column": i % 8 + 1, "value": f"x{i % 13}", "formula": None, "data_type": "s", "style_id": None}
    for i in range(BIG)
]
finder = readable.Finder([{"name": "Big", "sheet_state": "visible", "merge_cells": [], "cells": foreign_cells}])
big = finder.sheets[0]

# A document of over a megabyte: load_document reads its cells in parts on
# the worker pool.
large = vellox.Book()
large_sheet = large.add_sheet("Large")
for i in range(20000):
    large_sheet.cell(i // 10 + 1, i % 10 + 1, f"cell text number {i}")
LARGE_DOC = large.to_json()
assert len(LARGE_DOC) > 2 ** 20

errors = []
barrier = threading.Barrier(THREADS)


def tolerated(exc):
    # a call that meets another thread's exclusive borrow of the same handle
    return isinstance(exc, RuntimeError) and "borrowed" in str(exc)


def work(n):
    barrier.wait()
    mine = book.add_sheet(f"T{n}")
    for i in range(ROUNDS):
        try:
            step = (n + i) % 8
            r = i % 30 + 1
            if step == 0:
                cell = base.cell(r, n % 5 + 1, str(i))
                cell.value = f"t{n}"
                cell.set_value_integer(i)
                cell.set_value_datetime(datetime.datetime(2024, 1, 2, 3, 4, 5, i))
                base.add_comment(r, 1, f"c{n}", "tsan")
                base.add_merge_cells(r, r, 1, 2)
            elif step == 1:
                book.copy_sheet(base)
                mine.cell(r, 1, str(i)).set_value_number(1.5 * i)
                mine.set_height_row(r, 12.5)
                mine.set_hidden_column(n + 1, True)
            elif step == 2:
                mine.delete_rows(1, 1)
                mine.delete_cols(2, 1)
                base.find_cells_by_regex("^v[0-3]$")
            elif step == 3:
                readable.find_cells_by_str("x3", foreign_cells)
                readable.find_cell_by_regex("^X12$", foreign_cells)
                readable.find_cells_range_rows(10, 200, foreign_cells)
            elif step == 4:
                big.find_cells_by_regex("x1")
                big.find_cells_between_regex("^x0$", "^x9$")
                finder.find_sheet_by_regex("^b")
            elif step == 5:
                json.loads(book.to_json())
                book.to_dict()
                pickle.loads(pickle.dumps(book))  # the exact form, written and read back
                if n < 2 and i < 16:
                    assert vellox.load_document(LARGE_DOC).to_json() == LARGE_DOC
            elif step == 6:
                base.find_cells_by_str("t1")
                base.get_cells_by_range(1, 10, 1, 3)
                [c.value for c in base.find_cells_range_cols(1, 2)]
            else:
                sheet = book.get_sheet_index(i % 3)
                if sheet is not None:
                    sheet.find_cell_by_letter("A1")
                    sheet.cell(r + 40, 1, "late")
        except Exception as exc:
            if not tolerated(exc):
                errors.append(exc)


threads = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
for t in threads:
    t.start()
for t in threads:
    t.join(timeout=600)
stuck = [t for t in threads if t.is_alive()]
if stuck:
    sys.exit(f"{len(stuck)} threads did not finish")
if errors:
    raise errors[0]

doc = json.loads(book.to_json())
for sheet in doc["sheets"]:
    coords = [(c["row"], c["column"]) for c in sheet["cells"]]
    assert len(coords) == len(set(coords)), f"a cell filed twice in {sheet['name']}"
print(f"tsan_threads: {THREADS} threads x {ROUNDS} rounds, {len(doc['sheets'])} sheets, "
      f"GIL {'on' if getattr(sys, '_is_gil_enabled', lambda: True)() else 'off'}")
