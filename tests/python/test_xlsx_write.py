"""The native .xlsx writer: a Book or a Service written by vellox reads back
in openpyxl and python-calamine exactly as the file written through openpyxl
(to_workbook) does, refuses what the format cannot hold, and never leaves a
partial file behind."""
import datetime
import os
import random
import re
import subprocess
import sys
from pathlib import Path

import openpyxl
import pytest
from python_calamine import CalamineWorkbook

import vellox
from vellox import xlsx

# ---------------------------------------------------------------------------
# a seeded random workbook

_ALPHABET = "abcXYZ 019&<>\"'\n\t=+;äß€中𝔸_"


def _text(rnd):
    # a leading letter keeps the text a text when vellox parses it
    return "t" + "".join(rnd.choice(_ALPHABET) for _ in range(rnd.randint(0, 12))) + rnd.choice(["", " ", "\n"])


def _fill_cell(rnd, sheet, r, c):
    kind = rnd.randrange(8)
    if kind == 0:
        sheet.cell(r, c, _text(rnd))
    elif kind == 1:
        sheet.cell(r, c).set_value_integer(rnd.choice([0, -1, 2**31 - 1, -(2**31), rnd.randint(-999, 999)]))
    elif kind == 2:
        # openpyxl writes 16 significant digits: the reference holds no more
        value = rnd.choice([round(rnd.uniform(-1e6, 1e6), 6), 1e300, -2.5e-300, 0.1, 3.0, 1e16, float("nan"), float("inf")])
        sheet.cell(r, c).set_value_number(value)
    elif kind == 3:
        sheet.cell(r, c).set_value_bool(rnd.random() < 0.5)
    elif kind == 4:
        moment = datetime.datetime(rnd.randint(1901, 2100), rnd.randint(1, 12), rnd.randint(1, 28),
                                   rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))
        sheet.cell(r, c).set_value_datetime(moment)
    elif kind == 5:
        sheet.cell(r, c).formula = rnd.choice(["SUM(A1:B2)", "=A1&\"<x>\"", "=1+2"])
    elif kind == 6:
        sheet.cell(r, c)  # no value: left out
    else:
        sheet.cell(r, c, rnd.choice(["120", "-7", "1500.5", "TRUE", "false", "2024-02-29 23:59:58"]))


def random_book(seed):
    rnd = random.Random(seed)
    book = vellox.Book()
    for s in range(rnd.randint(1, 3)):
        state = "visible" if s == 0 else rnd.choice(["visible", "hidden", "veryHidden"])
        name = rnd.choice(["Data", "data", "a/b:c", "", "'q'", "Ünïcödé €", "x" * 40, "Σ"])
        sheet = book.add_sheet(name, state)
        taken = set()
        for _ in range(rnd.randint(0, 3)):  # merged ranges that do not overlap
            r, c = rnd.randint(1, 60), rnd.randint(1, 20)
            h, w = rnd.randint(0, 3), rnd.randint(0, 3)
            block = {(i, j) for i in range(r, r + h + 1) for j in range(c, c + w + 1)}
            if not block & taken:
                taken |= block
                sheet.add_merge_cells(*rnd.choice([(r, r + h, c, c + w), (r + h, r, c + w, c)]))
        for _ in range(rnd.randint(0, 300)):
            _fill_cell(rnd, sheet, rnd.randint(1, 64), rnd.randint(1, 24))
        for _ in range(rnd.randint(0, 5)):
            sheet.add_comment(rnd.randint(1, 64), rnd.randint(1, 24), _text(rnd), rnd.choice(["Ann", "Bob", "É"]))
        for _ in range(rnd.randint(0, 4)):
            sheet.set_height_row(rnd.randint(1, 80), rnd.choice([12.75, 30.0, 409.0]))
            sheet.set_hidden_row(rnd.randint(1, 80), True)
            sheet.set_width_column(rnd.randint(1, 30), rnd.choice([8.5, 40.0]))
            sheet.set_hidden_column(rnd.randint(1, 30), rnd.random() < 0.5)
    return book


# ---------------------------------------------------------------------------
# what a reader sees


def openpyxl_view(path):
    wb = openpyxl.load_workbook(path)
    view = {"active": wb.active.title, "sheets": []}
    for ws in wb.worksheets:
        view["sheets"].append({
            "fields": xlsx.sheet_fields(ws),
            "comments": {c.coordinate: (c.comment.text, c.comment.author)
                         for row in ws.iter_rows() for c in row if c.comment},
            "rows": {r: (d.height, d.hidden) for r, d in ws.row_dimensions.items() if d.height or d.hidden},
            "columns": {k: (d.width, d.hidden) for k, d in ws.column_dimensions.items() if d.customWidth or d.hidden},
            "format": (ws.sheet_format.defaultRowHeight, ws.sheet_format.defaultColWidth),
        })
    return view


def calamine_view(path):
    wb = CalamineWorkbook.from_path(str(path))
    sheets = []
    for meta in wb.sheets_metadata:
        grid = wb.get_sheet_by_name(meta.name).to_python(skip_empty_area=False)
        cells = {(r, c): v for r, row in enumerate(grid) for c, v in enumerate(row) if v != ""}
        sheets.append((meta.name, str(meta.visible), cells))
    return sheets


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_random_workbook_reads_back_as_through_openpyxl(tmp_path, seed):
    book = random_book(seed)
    native = xlsx.write_xlsx(book, tmp_path / "native.xlsx")
    reference = tmp_path / "reference.xlsx"
    xlsx.to_workbook(book).save(reference)
    assert openpyxl_view(native) == openpyxl_view(reference)
    assert calamine_view(native) == calamine_view(reference)


def test_the_report_example_reads_back_as_through_openpyxl(tmp_path):
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
    try:
        import report
    finally:
        sys.path.pop(0)
    service = report.SalesReport(conn_db=None)
    service.summary_0([], sales=report.SALES)
    service._fmt_0(widths={"Summary": [22, 10, 12, 10, 14], "Monthly": [14, 20, 10, 12], "Notes": [40]})
    native = xlsx.write_xlsx(service, tmp_path / "native.xlsx")
    reference = tmp_path / "reference.xlsx"
    xlsx.to_workbook(service).save(reference)
    assert openpyxl_view(native) == openpyxl_view(reference)
    assert calamine_view(native) == calamine_view(reference)


# ---------------------------------------------------------------------------
# texts XML cannot hold


@pytest.mark.parametrize(("text", "stored"), [
    ("a\rb", "a_x000D_b"),
    ("bell\x07 nul\x00", "bell_x0007_ nul_x0000_"),
    ("_x0041_ stays", "_x005F_x0041_ stays"),
    ("_x00 _xZZZZ_ _x", "_x00 _xZZZZ_ _x"),
    ("line\nbreak\tand tab", "line\nbreak\tand tab"),
])
def test_texts_are_stored_as_spreadsheet_programs_store_them(tmp_path, text, stored):
    book = vellox.Book()
    sheet = book.add_sheet("T")
    sheet.cell(1, 1, "t" + text)
    sheet.add_comment(1, 1, text, "Ann")
    path = xlsx.write_xlsx(book, tmp_path / "t.xlsx")
    # python-calamine decodes the escapes: nothing is lost
    assert calamine_view(path)[0][2] == {(0, 0): "t" + text}
    # openpyxl shows the stored form as it is
    ws = openpyxl.load_workbook(path)["T"]
    assert ws["A1"].value == "t" + stored
    assert ws["A1"].comment.text == stored


# ---------------------------------------------------------------------------
# refusals and failures


@pytest.mark.parametrize(("names", "titles"), [
    (["a/b", "c:d*e?", "[x]\\y"], ["a_b", "c_d_e_", "_x__y"]),
    (["", ""], ["Sheet", "Sheet (2)"]),
    (["Same", "same", "SAME"], ["Same", "same (2)", "SAME (3)"]),
    (["Ärger", "ärger", "ΣΑ", "σα"], ["Ärger", "ärger (2)", "ΣΑ", "σα (2)"]),
    (["x" * 40, "x" * 40], ["x" * 31, "x" * 27 + " (2)"]),
    (["'quoted'"], ["quoted"]),
    # cut by UTF-16 units: a character beyond the basic plane takes two, never split
    (["😀" * 20, "😀" * 20], ["😀" * 15, "😀" * 13 + " (2)"]),
    (["a" + "𝔸" * 31], ["a" + "𝔸" * 15]),
])
@pytest.mark.parametrize("write", [xlsx.write_xlsx, lambda doc, path: xlsx.to_workbook(doc).save(path)])
def test_sheet_names_are_made_acceptable(tmp_path, names, titles, write):
    book = vellox.Book()
    for name in names:
        book.add_sheet(name)
    write(book, tmp_path / "n.xlsx")
    assert openpyxl.load_workbook(tmp_path / "n.xlsx").sheetnames == titles


def _book_with(fill):
    book = vellox.Book()
    fill(book)
    return book


@pytest.mark.parametrize(("fill", "message"), [
    (lambda b: None, "at least one sheet"),
    (lambda b: b.add_sheet("A", "hidden"), "at least one visible sheet"),
    (lambda b: b.add_sheet("A", "shown"), "sheet 'A': state 'shown' is none of"),
    (lambda b: b.add_sheet("A").cell(0, 1, "x"), "a cell at row 0, column 1 lies outside a spreadsheet's grid"),
    (lambda b: b.add_sheet("A").cell(1, 16385, "x"), "row 1, column 16385"),
    (lambda b: b.add_sheet("A").cell(1048577, 1, "x"), "row 1048577"),
    (lambda b: b.add_sheet("A").add_comment(1, 0, "t", "a"), "a comment at row 1, column 0"),
    (lambda b: b.add_sheet("A").add_merge_cells(0, 2, 1, 2), "a merged range"),
    (lambda b: b.add_sheet("A").set_height_row(0, 10), "a row height"),
    (lambda b: b.add_sheet("A").set_width_column(16385, 10), "a column width at row 1, column 16385"),
    (lambda b: b.add_sheet("Long").cell(3, 2, "t" + "é" * 32767), "cell B3 of sheet 'Long' holds 32768 characters"),
])
def test_what_a_file_cannot_hold_is_refused(tmp_path, fill, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        xlsx.write_xlsx(_book_with(fill), tmp_path / "x.xlsx")
    assert os.listdir(tmp_path) == []


def test_cells_without_a_value_may_lie_anywhere(tmp_path):
    book = vellox.Book()
    sheet = book.add_sheet("A")
    sheet.cell(0, 1)
    sheet.cell(2, 3, "x")
    path = xlsx.write_xlsx(book, tmp_path / "x.xlsx")
    assert calamine_view(path)[0][2] == {(1, 2): "x"}


def test_a_failed_write_leaves_the_old_file_and_no_temporary(tmp_path):
    target = tmp_path / "kept.xlsx"
    target.write_bytes(b"old")
    book = vellox.Book()
    sheet = book.add_sheet("A")
    for r in range(1, 40001):
        sheet.cell(r, 1, f"row {r}")
    sheet.cell(40001, 1, "t" * 40000)  # found while the sheet is being written
    with pytest.raises(ValueError, match="cell A40001"):
        xlsx.write_xlsx(book, target)
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["kept.xlsx"]


@pytest.mark.parametrize("where", ["missing/folder/x.xlsx", "a folder"])
def test_a_path_that_cannot_be_written_raises_oserror_naming_it(tmp_path, where):
    (tmp_path / "a folder").mkdir()
    path = tmp_path / where
    book = vellox.Book()
    book.add_sheet("A").cell(1, 1, "x")
    with pytest.raises(OSError) as raised:
        xlsx.write_xlsx(book, path)
    assert raised.value.filename == str(path)
    assert sorted(os.listdir(tmp_path)) == ["a folder"]
    assert os.listdir(tmp_path / "a folder") == []


def test_the_private_entry_point_takes_only_books_and_services(tmp_path):
    with pytest.raises(TypeError, match="expected a Book or a Service, not 'dict'"):
        vellox._vellox._write_xlsx({}, str(tmp_path / "x.xlsx"))
    with pytest.raises(ValueError, match="embedded null byte"):
        xlsx.write_xlsx(vellox.Book(), str(tmp_path / "x\0.xlsx"))
    assert "_write_xlsx" not in vellox._vellox.__all__


def test_large_sheet_in_many_pieces_reads_back(tmp_path):
    # more cells than one piece holds, rows of layout alone among them
    book = vellox.Book()
    sheet = book.add_sheet("Big")
    for r in range(1, 6001):
        for c in range(1, 9):
            sheet.cell(r, c, str(r * c) if c % 2 else f"r{r}c{c}")
    for r in (3, 6002, 9000):
        sheet.set_hidden_row(r, True)
    sheet.add_merge_cells(5000, 5001, 1, 3)
    path = xlsx.write_xlsx(book, tmp_path / "big.xlsx")
    cells = calamine_view(path)[0][2]
    assert len(cells) == 6000 * 8 - 5
    assert cells[(5999, 7)] == "r6000c8" and cells[(4999, 0)] == 5000.0
    ws = openpyxl.load_workbook(path)["Big"]
    assert [r for r, d in ws.row_dimensions.items() if d.hidden] == [3, 6002, 9000]


def test_writing_a_book_needs_no_openpyxl(tmp_path):
    script = (
        "import sys; sys.modules['openpyxl'] = None\n"
        "import vellox, vellox.xlsx\n"
        "b = vellox.Book(); b.add_sheet('A').cell(1, 1, '5')\n"
        f"vellox.xlsx.write_xlsx(b, {str(tmp_path / 'x.xlsx')!r})\n"
        "try:\n    vellox.xlsx.to_workbook(b)\nexcept ImportError as e:\n    print('ImportError', 'openpyxl' in str(e))\n"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stdout.split() == ["ImportError", "True"]
    assert calamine_view(tmp_path / "x.xlsx")[0][2] == {(0, 0): 5.0}


def test_writing_while_other_threads_change_the_book(tmp_path):
    import threading
    import time

    book = vellox.Book()
    sheet = book.add_sheet("A")
    for r in range(1, 3001):
        for c in range(1, 11):
            sheet.cell(r, c, f"v{r}")
    stop = threading.Event()

    def change():
        i = 0
        while not stop.is_set():
            i += 1
            sheet.cell(i % 3000 + 1, i % 10 + 1).set_value_integer(i)  # values change under the writer
            if i % 5000 == 0 and i <= 50000:
                # and cells and sheets are added between writes (a few: each
                # sheet is written by every later write)
                sheet.cell(3000 + i // 5000, 1, "new")
                book.add_sheet(f"S{i}")
            time.sleep(0)  # let the writing thread have the interpreter too

    workers = [threading.Thread(target=change) for _ in range(2)]
    for t in workers:
        t.start()
    try:
        for k in range(4):
            path = xlsx.write_xlsx(book, tmp_path / f"w{k}.xlsx")
            first = CalamineWorkbook.from_path(str(path)).get_sheet_by_index(0).to_python()
            assert sum(v != "" for row in first for v in row) >= 30000
    finally:
        stop.set()
        for t in workers:
            t.join()


# ---------------------------------------------------------------------------
# what the file must not hold as it is


def _one_sheet_document(**dimensions):
    return {"sheets": [{
        "name": "A", "sheet_state": "visible", "merge_cells": [], "comments": [],
        "cells": [{"row": 1, "column": 1, "value": "x", "data_type": "s"}],
        "row_dimensions": {"default_height": dimensions.get("height", 20.0)},
        "column_dimensions": {"default_width": dimensions.get("width", 22.5),
                              "columns": {"2": {"col_num": 2, "width": None, "hidden": False, "collapsed": False, "level": 0}}},
    }]}


@pytest.mark.parametrize("size", [None, float("nan"), float("inf"), -1.0])
@pytest.mark.parametrize("write", [xlsx.write_xlsx, lambda doc, path: xlsx.to_workbook(doc).save(path)])
def test_default_sizes_that_are_no_sizes_become_the_module_defaults(tmp_path, size, write):
    write(_one_sheet_document(height=size, width=size), tmp_path / "d.xlsx")
    ws = openpyxl.load_workbook(tmp_path / "d.xlsx")["A"]
    assert (ws.sheet_format.defaultRowHeight, ws.sheet_format.defaultColWidth) == (
        vellox.DEFAULT_ROW_HEIGHT, vellox.DEFAULT_COLUMN_WIDTH)
    assert ws.column_dimensions["B"].width == vellox.DEFAULT_COLUMN_WIDTH  # a column without a width


@pytest.mark.parametrize(("ranges", "kept"), [
    ([(1, 3, 1, 3), (2, 4, 2, 4)], ["A1:C3"]),
    ([(2, 4, 2, 4), (1, 3, 1, 3)], ["A1:C3"]),               # reading order, not the order given
    ([(1, 2, 1, 2), (2, 3, 2, 3), (3, 4, 3, 4)], ["A1:B2", "C3:D4"]),  # a dropped range drops nothing
    ([(1, 10, 2, 2), (5, 5, 1, 3)], ["B1:B10"]),              # crossing, no corner inside the other
    ([(1, 2, 1, 1), (3, 4, 1, 1), (1, 2, 2, 2), (2, 1, 1, 1)], ["A1:A2", "A3:A4", "B1:B2"]),
])
def test_overlapping_merged_ranges_keep_the_first_in_reading_order(tmp_path, ranges, kept):
    book = vellox.Book()
    sheet = book.add_sheet("M")
    for r in ranges:
        sheet.add_merge_cells(*r)
    ws = openpyxl.load_workbook(xlsx.write_xlsx(book, tmp_path / "m.xlsx"))["M"]
    assert sorted(str(r) for r in ws.merged_cells.ranges) == sorted(kept)


@pytest.mark.parametrize("kind", ["str", "bytes", "path"])
def test_a_file_name_that_is_no_utf8_is_written(tmp_path, kind):
    raw = os.fsencode(tmp_path) + b"/caf\xe9.xlsx"
    path = {"str": os.fsdecode(raw), "bytes": raw, "path": Path(os.fsdecode(raw))}[kind]
    book = vellox.Book()
    book.add_sheet("A").cell(1, 1, "x")
    assert xlsx.write_xlsx(book, path) == Path(os.fsdecode(raw))
    assert os.listdir(os.fsencode(tmp_path)) == [b"caf\xe9.xlsx"]
    missing = os.fsdecode(os.fsencode(tmp_path) + b"/no\xff/x.xlsx")
    with pytest.raises(FileNotFoundError) as raised:
        xlsx.write_xlsx(book, missing)
    assert raised.value.filename == missing


def test_any_mapping_is_a_document(tmp_path):
    from types import MappingProxyType

    path = xlsx.write_xlsx(MappingProxyType(_one_sheet_document()), tmp_path / "m.xlsx")
    assert calamine_view(path)[0][2] == {(0, 0): "x"}


def test_comment_shape_ids_of_sheets_never_meet(tmp_path):
    import zipfile

    book = vellox.Book()
    for name, count in (("Many", 1100), ("One", 1), ("More", 2050)):
        sheet = book.add_sheet(name)
        for k in range(count):
            sheet.add_comment(k + 1, 1, f"c{k}", "Ann")
    path = xlsx.write_xlsx(book, tmp_path / "c.xlsx")
    seen = set()
    with zipfile.ZipFile(path) as z:
        for n in (1, 2, 3):
            vml = z.read(f"xl/drawings/vmlDrawing{n}.vml").decode()
            blocks = {int(b) for b in re.search(r'o:idmap v:ext="edit" data="([\d,]+)"', vml).group(1).split(",")}
            ids = [int(i) for i in re.findall(r'<v:shape id="_x0000_s(\d+)"', vml)]
            assert {i // 1024 for i in ids} <= blocks  # every id in a block the drawing lists
            assert not {(n, b) for b in blocks} & seen and not blocks & {b for _, b in seen}
            seen |= {(n, b) for b in blocks}
    assert [sum(1 for row in ws.iter_rows() for c in row if c.comment)
            for ws in openpyxl.load_workbook(path).worksheets] == [1100, 1, 2050]


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_a_fork_during_a_write_leaves_the_child_its_sheets(tmp_path):
    import signal
    import threading
    import time

    book = vellox.Book()
    sheet = book.add_sheet("A")
    for r in range(1, 20001):
        for c in range(1, 11):
            sheet.cell(r, c, f"v{r}")  # pieces in several batches, with no job between them
    stop = threading.Event()

    def write():
        while not stop.is_set():
            xlsx.write_xlsx(book, tmp_path / "f.xlsx")

    writer = threading.Thread(target=write)
    writer.start()
    try:
        for _ in range(10):
            time.sleep(0.03)
            pid = os.fork()
            if pid == 0:  # the child changes the sheet, which needs its lock, and leaves
                try:
                    sheet.cell(30000, 1, "child")
                finally:
                    os._exit(0)
            deadline = time.monotonic() + 20
            while not os.waitpid(pid, os.WNOHANG)[0]:
                if time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    pytest.fail("the forked child found the sheet locked for good")
                time.sleep(0.01)
    finally:
        stop.set()
        writer.join()
