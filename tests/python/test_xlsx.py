"""The openpyxl bridge: documents written to .xlsx keep what a spreadsheet can
hold, and workbooks read by openpyxl are searched through a Finder."""
import datetime
import json

import openpyxl
import pytest

import vellox
from vellox import xlsx


def build_book():
    book = vellox.Book()
    data = book.add_sheet("Data")
    data.cell(1, 1, "Quarterly totals")
    data.add_merge_cells(1, 1, 1, 4)
    data.set_height_row(1, 32.5)
    data.cell(2, 1, "=looks like a formula")   # a text, not a formula
    data.cell(2, 2, "120")                     # Integer
    data.cell(2, 3, "1500.5")                  # Number
    data.cell(2, 4, "TRUE")                    # Bool
    data.cell(3, 1).set_value_datetime(datetime.datetime(2024, 2, 29, 23, 59, 58))
    data.cell(3, 2, "-7")
    data.cell(3, 3).set_value_number(0.1)
    data.cell(3, 4, "FALSE")
    data.cell(4, 2).formula = "=SUM(B2:B3)"
    data.cell(4, 3).formula = "SUM(C2:C3)"     # no "=": the writer adds it
    data.cell(6, 6)                            # a cell without a value
    data.set_hidden_row(5, True)
    data.set_width_column(1, 30)
    data.set_hidden_column(5, True)
    data.add_comment(2, 2, "Units sold", "Ann")
    data.add_comment(2, 2, "Checked", "Bob")
    data.add_comment(7, 1, "A note on an empty cell", "Cid")
    hidden = book.add_sheet("Helper", "hidden")
    hidden.cell(1, 1, "rates")
    hidden.cell(2, 1, "0.19")
    book.add_sheet("Archive", "veryHidden").cell(1, 1, "old")
    return book


@pytest.fixture
def written(tmp_path):
    book = build_book()
    path = xlsx.write_xlsx(book, tmp_path / "book.xlsx")
    return book, openpyxl.load_workbook(path)


def test_openpyxl_reads_what_was_written(written):
    _, wb = written
    assert wb.sheetnames == ["Data", "Helper", "Archive"]
    assert [ws.sheet_state for ws in wb.worksheets] == ["visible", "hidden", "veryHidden"]
    ws = wb["Data"]
    values = {c.coordinate: (c.value, c.data_type) for row in ws.iter_rows() for c in row if c.value is not None}
    assert values == {
        "A1": ("Quarterly totals", "s"),
        "A2": ("=looks like a formula", "s"),
        "B2": (120, "n"),
        "C2": (1500.5, "n"),
        "D2": (True, "b"),
        "A3": (datetime.datetime(2024, 2, 29, 23, 59, 58), "d"),
        "B3": (-7, "n"),
        "C3": (0.1, "n"),
        "D3": (False, "b"),
        "B4": ("=SUM(B2:B3)", "f"),
        "C4": ("=SUM(C2:C3)", "f"),
    }
    assert [str(r) for r in ws.merged_cells.ranges] == ["A1:D1"]
    assert ws.row_dimensions[1].height == 32.5 and not ws.row_dimensions[1].hidden
    assert ws.row_dimensions[5].hidden
    assert ws.column_dimensions["A"].width == 30 and not ws.column_dimensions["A"].hidden
    assert ws.column_dimensions["E"].hidden
    assert ws.sheet_format.defaultRowHeight == vellox.DEFAULT_ROW_HEIGHT
    assert ws.sheet_format.defaultColWidth == vellox.DEFAULT_COLUMN_WIDTH
    # one comment per cell in a file: two on B2 are joined, authors kept
    assert (ws["B2"].comment.text, ws["B2"].comment.author) == ("Units sold\n\nChecked", "Ann, Bob")
    assert (ws["A7"].comment.text, ws["A7"].comment.author) == ("A note on an empty cell", "Cid")
    assert wb.active.title == "Data"


def test_finder_finds_the_cells_of_the_book(written):
    book, wb = written
    finder = xlsx.create_finder(wb)
    assert [s.name for s in finder.sheets] == ["Data", "Helper", "Archive"]
    assert [s.sheet_state for s in finder.sheets] == ["visible", "hidden", "veryHidden"]
    for sheet in book.sheets:
        found = finder.find_sheet_by_name(sheet.name)
        assert found.merge_cells == sheet.merge_cells
        kept = [c for c in sheet.cells if not c.is_value_empty or c.is_formula]
        assert len(found.cells) == len(kept)
        for cell in kept:
            other = found.find_cell_by_coords(cell.row, cell.column)
            assert other is not None, cell.letter
            got = (other.value, other.data_type, other.formula, other.is_value_integer,
                   other.is_value_numeric, other.is_value_bool, other.is_value_datetime)
            want = (cell.value, cell.data_type, cell.formula and "=" + cell.formula.lstrip("="),
                    cell.is_value_integer, cell.is_value_numeric, cell.is_value_bool, cell.is_value_datetime)
            if cell.is_formula:  # a file written by openpyxl holds no computed value
                want = ("",) + want[1:3] + (False,) * 4
            assert got == want, cell.letter
    data = finder.find_sheet_by_regex("^Da")
    assert data.find_cell_by_regex("^quarterly").letter == "A1"
    assert [c.formula for c in data.cells if c.is_formula] == ["=SUM(B2:B3)", "=SUM(C2:C3)"]


@pytest.mark.parametrize("form", ["book", "service", "json", "dict"])
def test_every_document_form_writes_the_same_file(tmp_path, form):
    book = build_book()

    class Report(vellox.Service):
        pass

    service = Report(None)
    for sheet in book.sheets:
        service._copy_sheet(sheet).name = sheet.name
        service._get_sheet_index(len(service._sheets) - 1).set_sheet_state(sheet.sheet_state)
    source = {"book": book, "service": service, "json": book.to_json(), "dict": book.to_dict()}[form]
    wb = openpyxl.load_workbook(xlsx.write_xlsx(source, tmp_path / f"{form}.xlsx"))
    reference = openpyxl.load_workbook(xlsx.write_xlsx(book, tmp_path / "reference.xlsx"))
    assert [xlsx.sheet_fields(ws) for ws in wb.worksheets] == [xlsx.sheet_fields(ws) for ws in reference.worksheets]


@pytest.mark.parametrize(("names", "titles"), [
    (["a/b", "c:d*e?", "[x]\\y"], ["a_b", "c_d_e_", "_x__y"]),
    (["", ""], ["Sheet", "Sheet (2)"]),
    (["Same", "same", "SAME"], ["Same", "same (2)", "SAME (3)"]),
    (["x" * 40, "x" * 40], ["x" * 31, "x" * 27 + " (2)"]),
    (["'quoted'"], ["quoted"]),
])
def test_sheet_names_are_made_acceptable(names, titles):
    book = vellox.Book()
    for name in names:
        book.add_sheet(name)
    assert xlsx.to_workbook(book).sheetnames == titles


def test_sheet_state_matches_regardless_of_case():
    book = vellox.Book()
    book.add_sheet("A")
    book.add_sheet("B", "VeryHidden")
    assert [ws.sheet_state for ws in xlsx.to_workbook(book).worksheets] == ["visible", "veryHidden"]


def _book_with(fill):
    book = vellox.Book()
    fill(book)
    return book


@pytest.mark.parametrize(("fill", "message"), [
    (lambda b: None, "at least one sheet"),
    (lambda b: b.add_sheet("A", "hidden"), "at least one visible sheet"),
    (lambda b: b.add_sheet("A", "shown"), "state 'shown'"),
    (lambda b: b.add_sheet("A").cell(0, 1, "x"), "row 0, column 1"),
    (lambda b: b.add_sheet("A").cell(1, 16385, "x"), "row 1, column 16385"),
    (lambda b: b.add_sheet("A").cell(1048577, 1, "x"), "row 1048577"),
    (lambda b: b.add_sheet("A").add_comment(1, 0, "t", "a"), "a comment at row 1, column 0"),
    (lambda b: b.add_sheet("A").add_merge_cells(0, 2, 1, 2), "a merged range"),
    (lambda b: b.add_sheet("A").set_height_row(0, 10), "a row height"),
])
def test_what_a_file_cannot_hold_is_refused(fill, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        xlsx.to_workbook(_book_with(fill))


def test_refuses_other_objects():
    with pytest.raises(TypeError, match="'list'"):
        xlsx.to_workbook([])


def test_reversed_merge_bounds_and_odd_sizes():
    book = vellox.Book()
    sheet = book.add_sheet("A")
    sheet.add_merge_cells(3, 2, 4, 1)
    sheet.set_height_row(2, float("nan"))
    sheet.set_width_column(2, -1)
    ws = xlsx.to_workbook(book)["A"]
    assert [str(r) for r in ws.merged_cells.ranges] == ["A2:D3"]
    assert ws.row_dimensions[2].height is None
    assert ws.column_dimensions["B"].width == vellox.DEFAULT_COLUMN_WIDTH


def test_finder_over_a_workbook_made_by_openpyxl(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sales"
    ws.append(["Region", "Units", "When"])
    ws.append(["North", 12, datetime.datetime(2024, 5, 1, 8, 30)])
    ws.append(["South", 7.5, datetime.datetime(2024, 5, 2, 8, 30, 0, 250000)])
    ws["B4"] = "=SUM(B2:B3)"
    ws.merge_cells("A6:C6")
    ws["A6"] = "Footer"
    other = wb.create_sheet("Other")
    other.sheet_state = "hidden"
    path = tmp_path / "sales.xlsx"
    wb.save(path)

    for finder in (xlsx.load_finder(path), xlsx.create_finder(openpyxl.load_workbook(path, read_only=True))):
        sales = finder.find_sheet_by_name("Sales")
        assert sales.find_cell_by_str("North").letter == "A2"
        assert sales.find_values_by_col_rows(2, [2, 3]) == ["12", "7.5"]
        assert sales.find_cell_by_coords(2, 2).is_value_integer
        assert sales.find_cell_by_coords(2, 3).is_value_datetime
        assert sales.find_cell_by_coords(2, 3).value == "2024-05-01 08:30:00"
        # a date-time with a fraction of a second stays the text openpyxl gives
        assert sales.find_cell_by_coords(3, 3).value == "2024-05-02 08:30:00.250000"
        total = sales.find_cell_by_letter("B4")
        assert (total.is_formula, total.formula, total.value) == (True, "=SUM(B2:B3)", "")
        assert finder.get_sheets_without_names(["Sales"])[0].name == "Other"

    full = xlsx.load_finder(path)
    assert full.find_sheet_by_name("Sales").merge_cells == [(6, 6, 1, 3)]
    assert full.find_sheet_by_name("Other").sheet_state == "hidden"


def test_cell_fields_feed_the_readable_search_functions():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["a", "Total", 3])
    cells = [xlsx.cell_fields(c) for row in ws.iter_rows() for c in row]
    assert vellox.readable.find_cell_by_regex("^tot", cells).letter == "B1"
    assert json.loads(json.dumps(cells[2]))["value"] == 3
