"""Deleting bands of rows and columns: removed cells, moved cells, live handles,
untouched layout, and records shared with a copied sheet."""

import pytest

OUT_OF_RANGE = "out of range integral type conversion attempted"
MAX_ROW = 4294967295
MAX_COL = 65535


def layout_of(sheet):
    """Every key of the sheet's map with the value found there."""
    return {(c.row, c.column): c.value for c in sheet.cells}


def keyed_values(sheet, keys):
    return {k: sheet.get_value_cell(*k) for k in keys}


def consistent(sheet):
    """Each listed record reports the coordinate under which the sheet finds it."""
    return all(sheet.get_value_cell(c.row, c.column) == c.value for c in sheet.cells)


@pytest.fixture
def column_of_rows(sheet):
    for r in range(1, 7):
        sheet.cell(r, 1, f"r{r}")
    return sheet


@pytest.fixture
def row_of_columns(sheet):
    for c in range(1, 7):
        sheet.cell(1, c, f"c{c}")
    return sheet


def test_delete_rows_removes_band_and_closes_gap(column_of_rows):
    s = column_of_rows
    assert s.delete_rows(3, 2) is None
    assert layout_of(s) == {(1, 1): "r1", (2, 1): "r2", (3, 1): "r5", (4, 1): "r6"}
    assert s.max_row == 4
    assert s.get_value_cell(5, 1) == ""
    assert s.get_value_cell(6, 1) == ""
    assert repr(s) == "Sheet (S) cells: 4"
    assert consistent(s)


def test_delete_cols_removes_band_and_closes_gap(row_of_columns):
    s = row_of_columns
    s.cell(2, 4, "second row")
    s.delete_cols(idx=2, amount=3)
    assert layout_of(s) == {(1, 1): "c1", (1, 2): "c5", (1, 3): "c6"}
    assert s.max_column == 3
    assert s.max_row == 1
    assert consistent(s)


def test_delete_rows_keeps_columns_and_delete_cols_keeps_rows(sheet):
    for r in range(1, 5):
        for c in range(1, 5):
            sheet.cell(r, c, f"{r},{c}")
    sheet.delete_rows(2, 1)
    assert layout_of(sheet) == {
        (r, c): f"{r + (r >= 2)},{c}" for r in range(1, 4) for c in range(1, 5)
    }
    sheet.delete_cols(1, 2)
    assert layout_of(sheet) == {
        (r, c): f"{r + (r >= 2)},{c + 2}" for r in range(1, 4) for c in range(1, 3)
    }
    assert consistent(sheet)


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.delete_rows(1, 0),
        lambda s: s.delete_rows(0, 0),
        lambda s: s.delete_rows(MAX_ROW, 0),
        lambda s: s.delete_cols(1, 0),
        lambda s: s.delete_cols(MAX_COL, 0),
        lambda s: s.delete_rows(7, 1),
        lambda s: s.delete_rows(100, MAX_ROW),
        lambda s: s.delete_cols(7, 3),
        lambda s: s.delete_cols(MAX_COL, MAX_COL),
    ],
    ids=["rows_amount0", "rows_idx0_amount0", "rows_top_amount0", "cols_amount0", "cols_top_amount0",
         "rows_beyond", "rows_far_beyond", "cols_beyond", "cols_top"],
)
def test_deletions_that_change_nothing(sheet, call):
    for r in range(1, 7):
        for c in range(1, 7):
            sheet.cell(r, c, f"{r},{c}")
    before = layout_of(sheet)
    handles = sheet.cells
    call(sheet)
    assert layout_of(sheet) == before
    assert [(h.row, h.column) for h in handles] == list(before)


def test_delete_row_zero_moves_row_one_to_zero(column_of_rows):
    s = column_of_rows
    s.cell(0, 2, "zero")
    s.delete_rows(0, 1)
    assert layout_of(s) == {(r - 1, 1): f"r{r}" for r in range(1, 7)}
    # The former row 1 is now row 0, outside the default range.
    assert [c.value for c in s.get_cells_by_range()] == [f"r{r}" for r in range(2, 7)]
    assert [c.value for c in s.get_cells_by_range(start_row=0)] == [f"r{r}" for r in range(1, 7)]


def test_delete_col_zero_moves_column_one_to_zero(row_of_columns):
    s = row_of_columns
    s.delete_cols(0, 1)
    assert layout_of(s) == {(1, c - 1): f"c{c}" for c in range(1, 7)}
    assert s.max_column == 5


@pytest.fixture
def tall(sheet):
    for r in [1, 2, 4, 5, 6, 1000, MAX_ROW - 10, MAX_ROW - 1, MAX_ROW]:
        sheet.cell(r, 1, f"r{r}")
    return sheet


@pytest.mark.parametrize(
    "idx, amount, expected_rows",
    [
        # Bands reaching the top of the row range: nothing after them moves.
        (5, MAX_ROW, [1, 2, 4]),
        (5, MAX_ROW - 4, [1, 2, 4]),
        (MAX_ROW, 1, [1, 2, 4, 5, 6, 1000, MAX_ROW - 10, MAX_ROW - 1]),
        (MAX_ROW, MAX_ROW, [1, 2, 4, 5, 6, 1000, MAX_ROW - 10, MAX_ROW - 1]),
        # idx + amount overflows 32 bits: no wrap-around to low rows.
        (MAX_ROW - 10, 20, [1, 2, 4, 5, 6, 1000]),
        (MAX_ROW - 1, 3, [1, 2, 4, 5, 6, 1000, MAX_ROW - 10]),
        (1, MAX_ROW, []),
    ],
)
def test_delete_rows_band_to_top_of_range(tall, idx, amount, expected_rows):
    tall.delete_rows(idx, amount)
    assert layout_of(tall) == {(r, 1): f"r{r}" for r in expected_rows}


def test_delete_rows_just_below_the_top_moves_the_last_rows(tall):
    # The band is rows MAX_ROW - 10 .. MAX_ROW - 2; the two rows above it move down by 9.
    tall.delete_rows(MAX_ROW - 10, 9)
    assert layout_of(tall) == {
        **{(r, 1): f"r{r}" for r in [1, 2, 4, 5, 6, 1000]},
        (MAX_ROW - 10, 1): f"r{MAX_ROW - 1}",
        (MAX_ROW - 9, 1): f"r{MAX_ROW}",
    }


@pytest.fixture
def wide(sheet):
    for c in [1, 2, 9, 10, 11, 500, MAX_COL - 5, MAX_COL]:
        sheet.cell(1, c, f"c{c}")
    return sheet


@pytest.mark.parametrize(
    "idx, amount, expected_cols",
    [
        (10, MAX_COL, [1, 2, 9]),
        (MAX_COL, 1, [1, 2, 9, 10, 11, 500, MAX_COL - 5]),
        (MAX_COL - 5, 10, [1, 2, 9, 10, 11, 500]),
        (MAX_COL - 5, MAX_COL, [1, 2, 9, 10, 11, 500]),
        (1, MAX_COL, []),
    ],
)
def test_delete_cols_band_to_top_of_range(wide, idx, amount, expected_cols):
    wide.delete_cols(idx, amount)
    assert layout_of(wide) == {(1, c): f"c{c}" for c in expected_cols}


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.delete_rows(-1, 1), OverflowError, None),
        (lambda s: s.delete_rows(1, -1), OverflowError, None),
        (lambda s: s.delete_rows(MAX_ROW + 1, 1), OverflowError, OUT_OF_RANGE),
        (lambda s: s.delete_rows(1, MAX_ROW + 1), OverflowError, None),
        (lambda s: s.delete_cols(MAX_COL + 1, 1), OverflowError, OUT_OF_RANGE),
        (lambda s: s.delete_cols(1, MAX_COL + 1), OverflowError, None),
        (lambda s: s.delete_cols(-1, 1), OverflowError, None),
        (lambda s: s.delete_rows("1", 1), TypeError, "argument 'idx': "),
        (lambda s: s.delete_cols(1, 1.0), TypeError, "argument 'amount': "),
        (lambda s: s.delete_rows(1), TypeError, "Sheet.delete_rows() missing 1 required positional argument: 'amount'"),
        (lambda s: s.delete_cols(), TypeError,
         "Sheet.delete_cols() missing 2 required positional arguments: 'idx' and 'amount'"),
    ],
)
def test_delete_argument_errors_change_nothing(column_of_rows, call, exc, message):
    before = layout_of(column_of_rows)
    with pytest.raises(exc) as info:
        call(column_of_rows)
    if message is not None:
        if message.endswith(": "):
            assert str(info.value).startswith(message)
        else:
            assert str(info.value) == message
    assert layout_of(column_of_rows) == before


def test_live_handles_of_moved_and_deleted_cells(sheet):
    moved = sheet.cell(8, 2, "moved")
    deleted = sheet.cell(3, 2, "deleted")
    sheet.delete_rows(3, 2)
    assert (moved.row, moved.column, moved.letter) == (6, 2, "B6")
    assert (deleted.row, deleted.column) == (3, 2)
    assert deleted.value == "deleted"
    # The deleted record still works but belongs to no sheet any more.
    deleted.value = "detached"
    assert deleted.value == "detached"
    assert sheet.get_value_cell(3, 2) == ""
    assert sheet.get_value_cell(6, 2) == "moved"
    assert [c.value for c in sheet.cells] == ["moved"]
    # cell() finds the record that moved in, or creates a new one.
    assert sheet.cell(6, 2).value == "moved"
    fresh = sheet.cell(3, 2)
    assert fresh.is_value_empty
    fresh.value = "new"
    assert deleted.value == "detached"
    moved.value = "changed"
    assert sheet.get_value_cell(6, 2) == "changed"


def test_live_handles_after_delete_cols(sheet):
    moved = sheet.cell(4, 10, "m")
    gone = sheet.cell(4, 5, "g")
    sheet.delete_cols(5, 3)
    assert (moved.row, moved.column) == (4, 7)
    assert (gone.row, gone.column) == (4, 5)
    assert sheet.get_value_cell(4, 7) == "m"
    assert sheet.get_value_cell(4, 5) == ""


def test_moved_cells_keep_all_their_fields(sheet):
    c = sheet.cell(5, 1, "3")
    c.formula = "=1+2"
    c.style = "bold"
    c.hidden_value = "h"
    sheet.delete_rows(1, 2)
    d = sheet.cell(3, 1)
    assert (d.value, d.formula, d.data_type, d.style, d.hidden_value) == ("3", "=1+2", "f", "bold", "h")


def test_layout_is_not_touched(book, sheet):
    for r in range(1, 8):
        sheet.cell(r, r, f"v{r}")
    sheet.set_height_row(5, 40)
    sheet.set_hidden_row(6, True)
    sheet.set_width_column(3, 10)
    sheet.set_hidden_column(7, True)
    sheet.add_merge_cells(5, 6, 1, 2)
    sheet.add_comment(5, 5, "note", "ann")
    sheet.set_sheet_state("hidden")
    before = book.to_dict()["sheets"][0]
    sheet.delete_rows(1, 2)
    sheet.delete_cols(1, 1)
    after = book.to_dict()["sheets"][0]
    for key in ["name", "sheet_state", "merge_cells", "row_dimensions", "column_dimensions", "comments"]:
        assert after[key] == before[key], key
    assert sheet.get_height_by_row(5) == 40.0
    assert sheet.get_hidden_by_row(6) is True
    assert sheet.get_width_by_column(3) == 10.0
    assert sheet.merge_cells == [(5, 6, 1, 2)]
    assert [(c.row, c.column) for c in sheet.comments] == [(5, 5)]
    # The cell of row 5 now sits in row 3 (and column 4 after the column deletion).
    assert sheet.get_value_cell(3, 4) == "v5"
    assert [(c["row"], c["column"]) for c in after["cells"]] == [(r - 2, r - 1) for r in range(3, 8)]


def test_delete_rows_in_a_copy_renumbers_shared_records(book, sheet):
    for r in range(1, 5):
        sheet.cell(r, 1, f"v{r}")
    copy = book.copy_sheet(sheet)
    source_handle = sheet.cell(3, 1)
    copy.delete_rows(1, 1)

    # The copy's own map is renumbered.
    assert layout_of(copy) == {(1, 1): "v2", (2, 1): "v3", (3, 1): "v4"}
    assert copy.max_row == 3

    # The source keeps each record under its old key, but the shared records
    # now report the row the copy gave them.
    assert keyed_values(sheet, [(r, 1) for r in range(1, 5)]) == {(r, 1): f"v{r}" for r in range(1, 5)}
    assert sheet.max_row == 4
    assert [(c.row, c.value) for c in sheet.cells] == [(1, "v1"), (1, "v2"), (2, "v3"), (3, "v4")]
    assert source_handle.row == 2
    assert sheet.cell(3, 1).row == 2
    assert [c.value for c in sheet.get_cells_by_range(start_row=4, end_row=4)] == ["v4"]

    # The document writes each cell with the row stored in its record,
    # in the order of the sheet's own keys.
    doc = book.to_dict()["sheets"]
    assert [(c["row"], c["value"]) for c in doc[0]["cells"]] == [(1, "v1"), (1, "v2"), (2, "v3"), (3, "v4")]
    assert [(c["row"], c["value"]) for c in doc[1]["cells"]] == [(1, "v2"), (2, "v3"), (3, "v4")]

    # Values are still shared both ways.
    copy.cell(1, 1, "through copy")
    assert sheet.get_value_cell(2, 1) == "through copy"


def test_delete_cols_in_the_source_leaves_the_copy_keys(book, sheet):
    for c in range(1, 5):
        sheet.cell(1, c, f"c{c}")
    copy = book.copy_sheet(sheet)
    sheet.delete_cols(2, 2)
    assert layout_of(sheet) == {(1, 1): "c1", (1, 2): "c4"}
    assert keyed_values(copy, [(1, c) for c in range(1, 5)]) == {(1, c): f"c{c}" for c in range(1, 5)}
    assert [(c.column, c.value) for c in copy.cells] == [(1, "c1"), (2, "c2"), (3, "c3"), (2, "c4")]
    # The copy still lists the records the source dropped.
    assert len(copy.cells) == 4
