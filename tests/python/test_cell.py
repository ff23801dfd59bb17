"""Cell and Comment handles: getters and setters, data-type transitions,
representation, refused deletion and types, and the sharing of one record
between handles, the sheet and the document."""
import gc

import pytest

from vellox import Book

CELL_SETTERS = ["value", "formula", "style", "hidden_value"]


@pytest.fixture
def cell(sheet):
    return sheet.cell(3, 2)


@pytest.fixture
def comment(sheet):
    sheet.add_comment(4, 3, "note", "Ann")
    return sheet.comments[0]


# --- Cell ------------------------------------------------------------------------

def test_new_cell_getters(cell):
    assert cell.row == 3
    assert cell.column == 2
    assert cell.letter == "B3"
    assert cell.value == ""
    assert cell.formula is None
    assert cell.style is None
    assert cell.hidden_value is None
    assert cell.data_type == "s"
    assert cell.is_formula is False
    assert cell.is_value_empty is True
    for flag in ("is_value_bool", "is_value_numeric", "is_value_integer", "is_value_datetime"):
        assert getattr(cell, flag) is False


@pytest.mark.parametrize("row, col, letter", [(1, 1, "A1"), (10, 28, "AB10"), (0, 0, "0"), (2**32 - 1, 2**16 - 1, "CRXO4294967295")])
def test_letter_and_repr(sheet, row, col, letter):
    cell = sheet.cell(row, col)
    assert cell.letter == letter
    expected = f"Cell, Coords: Coordinate {{ row: {row}, column: {col} }}"
    assert repr(cell) == expected
    assert str(cell) == expected


@pytest.mark.parametrize("attr", ["formula", "style", "hidden_value"])
def test_text_fields_round_trip_verbatim(cell, attr):
    # Stored as given: no parse, no trimming, non-ASCII and NUL kept.
    for text in ["", "  12 ", "Итого: ß", "a\x00b", "x" * 10000]:
        setattr(cell, attr, text)
        assert getattr(cell, attr) == text


def test_value_text_keeps_non_ascii_and_nul(cell):
    for text in ["Итого", "a\x00b", "😀 emoji", "x" * 10000]:
        cell.value = text
        assert cell.value == text
        assert cell.data_type == "s"


def test_value_setter(cell):
    cell.value = "12"
    assert cell.value == "12"
    assert cell.data_type == "n"
    assert cell.is_value_integer is True
    assert cell.formula is None


def test_style_and_hidden_value_survive_value_changes(cell):
    cell.style = "bold"
    cell.hidden_value = "secret"
    cell.value = "1.5"
    cell.set_value_bool(True)
    cell.formula = "=1"
    cell.value = "x"
    assert cell.style == "bold"
    assert cell.hidden_value == "secret"
    # The hidden value is a separate text, never the value or its parse.
    assert cell.value == "x"


def test_formula_transitions(cell):
    cell.value = "12"
    cell.formula = "=A1+1"
    assert cell.formula == "=A1+1"
    assert cell.data_type == "f"
    assert cell.is_formula is True
    # The value is kept under the formula.
    assert cell.value == "12"
    assert cell.is_value_integer is True

    cell.value = "x"
    assert cell.formula is None
    assert cell.data_type == "s"
    assert cell.is_formula is False
    assert cell.value == "x"


def test_formula_on_empty_cell(cell):
    cell.formula = "=SUM(A1:A3)"
    assert cell.is_formula is True
    assert cell.is_value_empty is True
    assert cell.value == ""
    # Replacing the formula keeps the code "f".
    cell.formula = "=1"
    assert cell.data_type == "f"


@pytest.mark.parametrize("set_value, data_type", [
    (lambda c: c.set_value_number(2.5), "n"),
    (lambda c: c.set_value_integer(2), "n"),
    (lambda c: c.set_value_bool(False), "b"),
    (lambda c: setattr(c, "value", "2024-02-29 23:59:59"), "d"),
    (lambda c: setattr(c, "value", ""), "s"),
])
def test_any_value_setter_clears_formula(cell, set_value, data_type):
    cell.formula = "=B1"
    set_value(cell)
    assert cell.formula is None
    assert cell.is_formula is False
    assert cell.data_type == data_type


@pytest.mark.parametrize("attr", CELL_SETTERS)
@pytest.mark.parametrize("bad", [None, 5, 1.5, b"x", ["x"]])
def test_cell_setters_accept_only_str(cell, attr, bad):
    cell.value = "keep"
    cell.formula = "=keep"
    cell.style = "keep"
    cell.hidden_value = "keep"
    before = {a: getattr(cell, a) for a in CELL_SETTERS}
    with pytest.raises(TypeError) as excinfo:
        setattr(cell, attr, bad)
    assert str(excinfo.value) == (
        f"argument 'value': '{type(bad).__qualname__}' object cannot be cast as 'str'")
    assert {a: getattr(cell, a) for a in CELL_SETTERS} == before
    assert cell.data_type == "f"


@pytest.mark.parametrize("attr", CELL_SETTERS)
def test_cell_setters_refuse_deletion(cell, attr):
    cell.value = "v"
    cell.formula = "=v"
    cell.style = "v"
    cell.hidden_value = "v"
    before = getattr(cell, attr)
    with pytest.raises(AttributeError) as excinfo:
        delattr(cell, attr)
    assert str(excinfo.value) == "can't delete attribute"
    assert getattr(cell, attr) == before
    assert cell.data_type == "f"


@pytest.mark.parametrize("attr, value", [
    ("row", 5), ("column", 5), ("letter", "A1"), ("data_type", "n"),
    ("is_formula", True), ("is_value_empty", False),
])
def test_cell_read_only_attributes(cell, attr, value):
    before = getattr(cell, attr)
    with pytest.raises(AttributeError):
        setattr(cell, attr, value)
    assert getattr(cell, attr) == before


def test_two_handles_share_one_cell(book, sheet):
    first = sheet.cell(2, 3)
    second = sheet.cell(2, 3)
    assert first is not second
    # No comparison of its own: distinct handles compare unequal.
    assert first != second

    first.value = "12"
    assert second.value == "12"
    assert second.is_value_integer is True
    second.formula = "=A1"
    assert first.formula == "=A1"
    assert first.data_type == "f"
    second.style = "s1"
    first.hidden_value = "h"
    assert (first.style, second.hidden_value) == ("s1", "h")

    (listed,) = sheet.cells
    assert (listed.value, listed.formula, listed.style) == ("12", "=A1", "s1")
    listed.value = "done"
    assert first.value == second.value == sheet.get_value_cell(2, 3) == "done"
    assert book.to_dict()["sheets"][0]["cells"][0]["value"] == "done"


def test_cell_handle_outlives_book_and_sheet():
    book = Book()
    sheet = book.add_sheet("S")
    cell = sheet.cell(4, 5, "v")
    del sheet, book
    gc.collect()
    assert cell.value == "v"
    assert (cell.row, cell.column, cell.letter) == (4, 5, "E4")
    cell.value = "w"
    cell.formula = "=1"
    assert (cell.value, cell.formula, cell.data_type) == ("w", "=1", "f")


def test_cell_handle_outlives_removal_from_sheet(sheet):
    cell = sheet.cell(4, 1, "v")
    sheet.delete_rows(4, 1)
    assert sheet.cells == []
    assert (cell.row, cell.column, cell.value) == (4, 1, "v")
    cell.value = "still mine"
    assert cell.value == "still mine"
    assert sheet.get_value_cell(4, 1) == ""


# --- Comment ---------------------------------------------------------------------

def test_comment_getters(comment):
    assert comment.text == "note"
    assert comment.author == "Ann"
    assert comment.row == 4
    assert comment.column == 3
    assert comment.coordinate == (4, 3)
    assert type(comment.coordinate) is tuple


def test_comment_has_default_repr(comment):
    assert repr(comment).startswith("<vellox.Comment object at ")
    assert str(comment) == repr(comment)


def test_comment_setters_are_shared(book, sheet, comment):
    comment.author = "x"
    comment.text = "Итого\n\"quoted\""
    again = sheet.comments[0]
    assert again is not comment
    assert (again.author, again.text) == ("x", "Итого\n\"quoted\"")
    doc = book.to_dict()["sheets"][0]["comments"]
    assert doc == [{"row": 4, "column": 3, "author": "x", "text": "Итого\n\"quoted\""}]


@pytest.mark.parametrize("attr", ["text", "author"])
def test_comment_setters_refuse_non_str_and_deletion(comment, attr):
    before = getattr(comment, attr)
    for bad in (None, 5):
        with pytest.raises(TypeError) as excinfo:
            setattr(comment, attr, bad)
        assert str(excinfo.value) == (
            f"argument 'val': '{type(bad).__qualname__}' object cannot be cast as 'str'")
    with pytest.raises(AttributeError) as excinfo:
        delattr(comment, attr)
    assert str(excinfo.value) == "can't delete attribute"
    assert getattr(comment, attr) == before


@pytest.mark.parametrize("attr, value", [("row", 1), ("column", 1), ("coordinate", (1, 1))])
def test_comment_read_only_attributes(comment, attr, value):
    with pytest.raises(AttributeError):
        setattr(comment, attr, value)
    assert comment.coordinate == (4, 3)


def test_comment_handle_outlives_book():
    book = Book()
    sheet = book.add_sheet("S")
    sheet.add_comment(1, 2, "t", "a")
    comment = sheet.comments[0]
    del sheet, book
    gc.collect()
    assert (comment.text, comment.author, comment.coordinate) == ("t", "a", (1, 2))
    comment.text = "u"
    assert comment.text == "u"
