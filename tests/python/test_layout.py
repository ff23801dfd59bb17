"""Sheet layout: row and column dimensions, merged ranges, comments, state,
and the exclusive use of a Sheet handle by add_merge_cells / add_comment."""

import math

import pytest

import vellox
from vellox import Comment

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.fixture
def doc(book):
    """Returns the document of the fixture sheet (the book's only sheet)."""
    return lambda: book.to_dict()["sheets"][0]


# --- row and column dimensions -------------------------------------------------------


def test_defaults_without_records(sheet, doc):
    assert sheet.get_height_by_row(7) == 20.0
    assert isinstance(sheet.get_height_by_row(7), float)
    assert sheet.get_hidden_by_row(7) is False
    assert sheet.get_width_by_column(3) == 22.5
    assert isinstance(sheet.get_width_by_column(3), float)
    assert sheet.get_hidden_by_column(3) is False
    assert sheet.get_height_by_row(0) == 20.0
    assert sheet.get_width_by_column(65535) == 22.5
    # Reading never creates a record.
    assert doc()["row_dimensions"] == {"default_height": 20.0}
    assert doc()["column_dimensions"] == {"default_width": 22.5}


def test_defaults_match_module_constants(sheet):
    assert sheet.get_height_by_row(1) == vellox.DEFAULT_ROW_HEIGHT
    assert sheet.get_width_by_column(1) == vellox.DEFAULT_COLUMN_WIDTH


def test_hidden_row_then_height(sheet, doc):
    sheet.set_hidden_row(4, True)
    assert sheet.get_height_by_row(4) == 20.0
    assert sheet.get_hidden_by_row(4) is True
    sheet.set_height_row(4, 35)
    assert sheet.get_height_by_row(4) == 35.0
    assert isinstance(sheet.get_height_by_row(4), float)
    assert sheet.get_hidden_by_row(4) is True
    assert doc()["row_dimensions"]["rows"] == {
        "4": {"row_num": 4, "height": 35.0, "hidden": True, "collapsed": False, "level": 0}
    }
    # Other rows are untouched.
    assert sheet.get_hidden_by_row(3) is False
    assert sheet.get_height_by_row(5) == 20.0


def test_height_then_unhide_keeps_height(sheet):
    sheet.set_height_row(2, 12.25)
    sheet.set_hidden_row(2, True)
    sheet.set_hidden_row(2, False)
    assert sheet.get_height_by_row(2) == 12.25
    assert sheet.get_hidden_by_row(2) is False


def test_hidden_column_then_width(sheet, doc):
    sheet.set_hidden_column(2, False)
    assert doc()["column_dimensions"]["columns"] == {
        "2": {"col_num": 2, "width": 22.5, "hidden": False, "collapsed": False, "level": 0}
    }
    sheet.set_hidden_column(2, True)
    sheet.set_width_column(2, -1)
    assert sheet.get_width_by_column(2) == -1.0
    assert sheet.get_hidden_by_column(2) is True
    assert sheet.get_width_by_column(1) == 22.5


@pytest.mark.parametrize("val", [0.0, -0.0, -7.5, 1e300, math.inf, -math.inf, 3])
def test_any_float_is_stored(sheet, val):
    sheet.set_height_row(1, val)
    sheet.set_width_column(1, val)
    assert sheet.get_height_by_row(1) == float(val)
    assert sheet.get_width_by_column(1) == float(val)
    assert math.copysign(1, sheet.get_height_by_row(1)) == math.copysign(1, val)


def test_nan_is_stored(sheet):
    sheet.set_height_row(1, math.nan)
    sheet.set_width_column(1, math.nan)
    assert math.isnan(sheet.get_height_by_row(1))
    assert math.isnan(sheet.get_width_by_column(1))


def test_float_like_objects_are_accepted(sheet):
    class Half:
        def __float__(self):
            return 0.5

    sheet.set_height_row(1, Half())
    assert sheet.get_height_by_row(1) == 0.5


def test_rows_and_columns_are_separate(sheet):
    sheet.set_height_row(3, 1.0)
    sheet.set_hidden_row(3, True)
    assert sheet.get_width_by_column(3) == 22.5
    assert sheet.get_hidden_by_column(3) is False


def test_cells_do_not_create_dimension_records(sheet, doc):
    sheet.cell(5, 5, "x")
    assert "rows" not in doc()["row_dimensions"]
    assert "columns" not in doc()["column_dimensions"]


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.set_hidden_row(1, 1), TypeError, "argument 'val': 'int' object cannot be cast as 'bool'"),
        (lambda s: s.set_hidden_column(2, 1), TypeError, "argument 'val': 'int' object cannot be cast as 'bool'"),
        (lambda s: s.set_hidden_column(2, None), TypeError, "argument 'val': 'NoneType' object cannot be cast as 'bool'"),
        (lambda s: s.set_height_row(1, "10"), TypeError, "argument 'val': "),
        (lambda s: s.set_width_column(1, None), TypeError, "argument 'val': "),
        (lambda s: s.set_height_row("1", 10.0), TypeError, "argument 'row_num': "),
        (lambda s: s.set_width_column(65536, 1.0), OverflowError, OUT_OF_RANGE),
        (lambda s: s.set_hidden_column(-1, True), OverflowError, None),
        (lambda s: s.set_height_row(4294967296, 1.0), OverflowError, OUT_OF_RANGE),
        (lambda s: s.set_hidden_row(-1, True), OverflowError, None),
    ],
)
def test_dimension_setter_errors_change_nothing(sheet, doc, call, exc, message):
    with pytest.raises(exc) as info:
        call(sheet)
    if message is not None:
        if message.endswith(": "):
            assert str(info.value).startswith(message)
        else:
            assert str(info.value) == message
    assert doc()["row_dimensions"] == {"default_height": 20.0}
    assert doc()["column_dimensions"] == {"default_width": 22.5}


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.get_height_by_row(-1), OverflowError, None),
        (lambda s: s.get_width_by_column(65536), OverflowError, OUT_OF_RANGE),
        (lambda s: s.get_hidden_by_row("1"), TypeError, "argument 'row_num': "),
        (lambda s: s.get_hidden_by_column(1.0), TypeError, "argument 'col_num': "),
    ],
)
def test_dimension_getter_errors(sheet, call, exc, message):
    with pytest.raises(exc) as info:
        call(sheet)
    if message is not None:
        if message.endswith(": "):
            assert str(info.value).startswith(message)
        else:
            assert str(info.value) == message


# --- merged ranges ---------------------------------------------------------------------


def test_merge_cells_kept_verbatim_and_in_order(sheet):
    assert sheet.merge_cells == []
    sheet.add_merge_cells(5, 2, 3, 1)
    sheet.add_merge_cells(1, 1, 1, 1)
    sheet.add_merge_cells(5, 2, 3, 1)
    sheet.add_merge_cells(0, 4294967295, 0, 65535)
    sheet.add_merge_cells(start_row=2, end_row=4, start_col=6, end_col=8)
    got = sheet.merge_cells
    assert got == [(5, 2, 3, 1), (1, 1, 1, 1), (5, 2, 3, 1), (0, 4294967295, 0, 65535), (2, 4, 6, 8)]
    assert all(type(t) is tuple and all(type(n) is int for n in t) for t in got)
    assert sheet.cells == []


def test_merge_cells_list_is_a_snapshot(sheet):
    sheet.add_merge_cells(1, 2, 3, 4)
    before = sheet.merge_cells
    sheet.add_merge_cells(5, 6, 7, 8)
    before.append("junk")
    assert before[:1] == [(1, 2, 3, 4)]
    assert sheet.merge_cells == [(1, 2, 3, 4), (5, 6, 7, 8)]


@pytest.mark.parametrize(
    "args, exc, message",
    [
        ((), TypeError,
         "Sheet.add_merge_cells() missing 4 required positional arguments: "
         "'start_row', 'end_row', 'start_col', and 'end_col'"),
        ((1, 2, 3), TypeError, "Sheet.add_merge_cells() missing 1 required positional argument: 'end_col'"),
        ((1, 1, 1, 65536), OverflowError, OUT_OF_RANGE),
        ((1, 4294967296, 1, 1), OverflowError, OUT_OF_RANGE),
        ((1, 1, -1, 1), OverflowError, None),
        ((1, 1, 1, "2"), TypeError, "argument 'end_col': "),
        ((None, 1, 1, 1), TypeError, "argument 'start_row': "),
    ],
)
def test_add_merge_cells_errors_change_nothing(sheet, args, exc, message):
    with pytest.raises(exc) as info:
        sheet.add_merge_cells(*args)
    if message is not None:
        if message.endswith(": "):
            assert str(info.value).startswith(message)
        else:
            assert str(info.value) == message
    assert sheet.merge_cells == []


# --- comments ---------------------------------------------------------------------------


def test_comments_kept_in_order_with_duplicates(sheet):
    assert sheet.comments == []
    sheet.add_comment(4, 3, "first", "ann")
    sheet.add_comment(1, 1, "other", "bob")
    sheet.add_comment(4, 3, "second", "ann")
    sheet.add_comment(col=2, row=9, author="kw", text="by keyword")
    got = sheet.comments
    assert all(isinstance(c, Comment) for c in got)
    assert [(c.row, c.column, c.text, c.author) for c in got] == [
        (4, 3, "first", "ann"),
        (1, 1, "other", "bob"),
        (4, 3, "second", "ann"),
        (9, 2, "by keyword", "kw"),
    ]
    assert got[0].coordinate == (4, 3)
    assert sheet.cells == []


def test_comments_are_live_records(sheet, doc):
    sheet.add_comment(2, 2, "t", "a")
    first, second = sheet.comments[0], sheet.comments[0]
    assert first is not second
    first.author = "x"
    first.text = "Ünïcode \"text\""
    assert (second.author, second.text) == ("x", "Ünïcode \"text\"")
    assert doc()["comments"] == [{"row": 2, "column": 2, "author": "x", "text": "Ünïcode \"text\""}]


def test_comments_list_is_a_snapshot(sheet):
    sheet.add_comment(1, 1, "a", "b")
    before = sheet.comments
    sheet.add_comment(2, 2, "c", "d")
    assert len(before) == 1
    assert len(sheet.comments) == 2


def test_empty_comment_texts(sheet):
    sheet.add_comment(0, 0, "", "")
    c = sheet.comments[0]
    assert (c.row, c.column, c.text, c.author) == (0, 0, "", "")


@pytest.mark.parametrize(
    "args, exc, message",
    [
        ((1, 1, 5, "a"), TypeError, "argument 'text': 'int' object cannot be cast as 'str'"),
        ((1, 1, "t", None), TypeError, "argument 'author': 'NoneType' object cannot be cast as 'str'"),
        ((1, 65536, "t", "a"), OverflowError, OUT_OF_RANGE),
        ((-1, 1, "t", "a"), OverflowError, None),
        ((1, 1, "t"), TypeError, "Sheet.add_comment() missing 1 required positional argument: 'author'"),
    ],
)
def test_add_comment_errors_change_nothing(sheet, args, exc, message):
    with pytest.raises(exc) as info:
        sheet.add_comment(*args)
    if message is not None:
        assert str(info.value) == message
    assert sheet.comments == []


# --- sheet state ---------------------------------------------------------------------------


@pytest.mark.parametrize("state", ["hidden", "veryHidden", "", "anything at all", "Видимый"])
def test_set_sheet_state_stores_any_text(sheet, doc, state):
    assert sheet.sheet_state == "visible"
    sheet.set_sheet_state(state)
    assert sheet.sheet_state == state
    assert doc()["sheet_state"] == state


def test_set_sheet_state_errors(sheet):
    with pytest.raises(TypeError) as info:
        sheet.set_sheet_state(None)
    assert str(info.value) == "argument 'state': 'NoneType' object cannot be cast as 'str'"
    with pytest.raises(TypeError, match=r"^Sheet\.set_sheet_state\(\) missing 1 required positional argument: 'state'$"):
        sheet.set_sheet_state()
    assert sheet.sheet_state == "visible"


def test_state_given_to_add_sheet(book):
    assert book.add_sheet("H", "hidden").sheet_state == "hidden"


# --- exclusive use of the handle ------------------------------------------------------------


class Reentrant:
    """An integer-like argument whose conversion runs `action` first."""

    def __init__(self, action, value=1):
        self.action = action
        self.value = value
        self.calls = 0

    def __index__(self):
        self.calls += 1
        self.action()
        return self.value


def add_comment_on(sheet):
    return lambda: sheet.add_comment(1, 1, "inner", "inner")


def add_merge_on(sheet):
    return lambda: sheet.add_merge_cells(1, 1, 1, 1)


SHARED_CALLS = {
    "max_row": lambda s: s.max_row,
    "cells": lambda s: s.cells,
    "merge_cells": lambda s: s.merge_cells,
    "get_value_cell": lambda s: s.get_value_cell(1, 1),
    "set_width_column": lambda s: s.set_width_column(1, 5.0),
    "cell": lambda s: s.cell(9, 9, "inner"),
}

EXCLUSIVE_CALLS = {
    "add_merge_cells_start_row": lambda s, arg: s.add_merge_cells(arg, 1, 1, 1),
    "add_merge_cells_end_col": lambda s, arg: s.add_merge_cells(1, 1, 1, arg),
    "add_comment_row": lambda s, arg: s.add_comment(arg, 1, "t", "a"),
}


def snapshot(book):
    return book.to_json()


@pytest.mark.parametrize("inner", SHARED_CALLS, ids=str)
@pytest.mark.parametrize("outer", EXCLUSIVE_CALLS, ids=str)
def test_handle_is_mutably_borrowed_during_exclusive_call(book, sheet, outer, inner):
    before = snapshot(book)
    arg = Reentrant(lambda: SHARED_CALLS[inner](sheet))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        EXCLUSIVE_CALLS[outer](sheet, arg)
    assert arg.calls == 1
    # The failed call left nothing behind, and the handle is free again.
    assert snapshot(book) == before
    assert sheet.max_row == 0
    sheet.add_merge_cells(1, 2, 3, 4)
    sheet.add_comment(1, 1, "after", "me")
    assert sheet.merge_cells == [(1, 2, 3, 4)]
    assert [c.text for c in sheet.comments] == ["after"]


@pytest.mark.parametrize("inner", [add_comment_on, add_merge_on], ids=["add_comment", "add_merge_cells"])
@pytest.mark.parametrize(
    "outer",
    [
        lambda s, arg: s.cell(arg, 1),
        lambda s, arg: s.cell(1, arg, "x"),
        lambda s, arg: s.get_cells_by_range(start_row=arg),
        lambda s, arg: s.set_height_row(arg, 30.0),
        lambda s, arg: s.delete_rows(arg, 1),
    ],
    ids=["cell_row", "cell_col", "get_cells_by_range", "set_height_row", "delete_rows"],
)
def test_exclusive_call_refused_during_shared_call(book, sheet, outer, inner):
    sheet.cell(1, 1, "keep")
    before = snapshot(book)
    arg = Reentrant(inner(sheet))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        outer(sheet, arg)
    assert arg.calls == 1
    assert snapshot(book) == before
    assert sheet.comments == []
    assert sheet.merge_cells == []
    sheet.add_comment(1, 1, "after", "me")
    sheet.add_merge_cells(1, 1, 2, 2)
    assert len(sheet.comments) == 1
    assert sheet.merge_cells == [(1, 1, 2, 2)]


def test_exclusive_call_refused_during_another_exclusive_call(book, sheet):
    before = snapshot(book)
    arg = Reentrant(add_comment_on(sheet))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        sheet.add_merge_cells(arg, 1, 1, 1)
    assert snapshot(book) == before
    sheet.add_merge_cells(1, 1, 1, 1)
    assert sheet.merge_cells == [(1, 1, 1, 1)]


def test_shared_calls_nest(sheet):
    arg = Reentrant(lambda: (sheet.max_row, sheet.cell(2, 2, "inner")), value=3)
    c = sheet.cell(arg, 3, "outer")
    assert (c.row, c.column, c.value) == (3, 3, "outer")
    assert sheet.get_value_cell(2, 2) == "inner"


def test_borrow_is_per_handle_not_per_sheet(book, sheet):
    # Another handle on the same sheet is not blocked, and no lock is held
    # while arguments are being converted.
    other = book.sheets[0]
    seen = []
    arg = Reentrant(lambda: (seen.append(other.max_row), other.add_comment(5, 5, "other", "o")), value=2)
    sheet.add_merge_cells(arg, 2, 2, 2)
    assert seen == [0]
    assert sheet.merge_cells == [(2, 2, 2, 2)]
    assert [c.text for c in sheet.comments] == ["other"]
