"""Sheet cells: the cell store, cell creation, value reads, listings and extent."""

import random

import pytest

from vellox import Cell, Sheet

OUT_OF_RANGE = "out of range integral type conversion attempted"


class Idx:
    """An integer-like object that is not an int (goes through __index__)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def coords(cells):
    return [(c.row, c.column) for c in cells]


# --- name -----------------------------------------------------------------


def test_name_get_set_is_shared_by_all_handles(book, sheet):
    assert sheet.name == "S"
    other = book.sheets[0]
    sheet.name = "Renamed"
    assert other.name == "Renamed"
    assert book.get_sheet_name("Renamed") is not None
    assert book.get_sheet_name("S") is None
    sheet.name = ""
    assert other.name == ""


@pytest.mark.parametrize("bad, typename", [(5, "int"), (None, "NoneType"), (b"x", "bytes")])
def test_name_setter_refuses_non_str_under_argument_name(sheet, bad, typename):
    with pytest.raises(TypeError) as info:
        sheet.name = bad
    assert str(info.value) == f"argument 'name': '{typename}' object cannot be cast as 'str'"
    assert sheet.name == "S"


def test_name_cannot_be_deleted(sheet):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del sheet.name
    assert sheet.name == "S"


def test_name_setter_accepts_str_subclass(sheet):
    class Name(str):
        pass

    sheet.name = Name("Sub")
    assert sheet.name == "Sub"
    assert type(sheet.name) is str


# --- empty sheet, extent, repr ---------------------------------------------


def test_new_sheet_is_empty(sheet):
    assert sheet.cells == []
    assert sheet.get_cells_by_range() == []
    assert sheet.max_row == 0
    assert sheet.max_column == 0
    assert sheet.get_value_cell(1, 1) == ""
    assert repr(sheet) == "Sheet (S) cells: 0"


def test_max_row_and_max_column_are_independent(sheet):
    sheet.cell(1, 9)
    sheet.cell(7, 2)
    assert sheet.max_row == 7
    assert sheet.max_column == 9


def test_extent_reaches_the_top_of_the_number_range(sheet):
    sheet.cell(4294967295, 1)
    sheet.cell(1, 65535)
    assert sheet.max_row == 4294967295
    assert sheet.max_column == 65535


def test_repr_and_str(book):
    sh = book.add_sheet("Totals")
    for r in range(1, 4):
        sh.cell(r, 1, "x")
    assert repr(sh) == "Sheet (Totals) cells: 3"
    assert str(sh) == "Sheet (Totals) cells: 3"
    sh.name = "Ünïcode name"
    assert repr(sh) == "Sheet (Ünïcode name) cells: 3"


# --- cells listing ----------------------------------------------------------


def test_cells_are_listed_in_row_major_order(sheet):
    rng = random.Random(1234)
    wanted = set()
    while len(wanted) < 500:
        wanted.add((rng.randint(0, 3000), rng.randint(0, 300)))
    order = list(wanted)
    rng.shuffle(order)
    for r, c in order:
        sheet.cell(r, c, f"{r}:{c}")
    listed = sheet.cells
    assert coords(listed) == sorted(wanted)
    assert all(isinstance(c, Cell) for c in listed)
    assert [c.value for c in listed] == [f"{r}:{c}" for r, c in sorted(wanted)]


def test_cells_sort_by_row_before_column(sheet):
    for r, c in [(2, 1), (1, 3), (1, 2), (10, 1), (3, 100)]:
        sheet.cell(r, c)
    assert coords(sheet.cells) == [(1, 2), (1, 3), (2, 1), (3, 100), (10, 1)]


def test_listed_cells_are_live(sheet):
    sheet.cell(1, 1, "a")
    listed = sheet.cells
    sheet.cell(1, 1, "b")
    assert listed[0].value == "b"
    listed[0].value = "c"
    assert sheet.get_value_cell(1, 1) == "c"


def test_cells_returns_a_new_list_each_time(sheet):
    sheet.cell(1, 1)
    first = sheet.cells
    first.clear()
    assert len(sheet.cells) == 1


# --- cell() -----------------------------------------------------------------


def test_cell_twice_returns_distinct_handles_on_one_record(sheet):
    a = sheet.cell(2, 3)
    b = sheet.cell(2, 3)
    assert a is not b
    assert (a.row, a.column) == (2, 3)
    a.value = "shared"
    assert b.value == "shared"
    assert sheet.get_value_cell(2, 3) == "shared"
    assert [c.value for c in sheet.cells] == ["shared"]
    assert repr(sheet) == "Sheet (S) cells: 1"


def test_cell_with_value_then_without_value(sheet):
    c = sheet.cell(1, 1, "5")
    assert c.value == "5"
    assert c.data_type == "n"
    assert c.is_value_integer
    again = sheet.cell(1, 1)
    # No value: the value stays, the code falls back to "s".
    assert again.value == "5"
    assert again.data_type == "s"
    assert c.data_type == "s"
    assert c.is_value_integer


def test_cell_without_value_keeps_a_formula_cell(sheet):
    c = sheet.cell(1, 1, "3")
    c.formula = "=1+2"
    assert sheet.cell(1, 1).data_type == "f"
    assert c.formula == "=1+2"
    assert c.is_formula
    assert c.value == "3"

    sheet.cell(1, 1, "7")
    assert c.formula is None
    assert c.value == "7"
    assert c.data_type == "n"
    assert not c.is_formula


def test_cell_with_value_keeps_style_and_hidden_value(sheet):
    c = sheet.cell(4, 4, "a")
    c.style = "bold"
    c.hidden_value = "secret"
    sheet.cell(4, 4, "b")
    assert (c.value, c.style, c.hidden_value) == ("b", "bold", "secret")
    sheet.cell(4, 4)
    assert (c.value, c.style, c.hidden_value, c.data_type) == ("b", "bold", "secret", "s")


@pytest.mark.parametrize(
    "text, value, data_type",
    [
        ("", "", "s"),
        ("hello", "hello", "s"),
        ("TRUE", "true", "b"),
        ("-12", "-12", "n"),
        ("12.5", "12.5", "n"),
        ("2024-02-29 23:59:59", "2024-02-29 23:59:59", "d"),
    ],
)
def test_cell_value_is_parsed_from_text(sheet, text, value, data_type):
    c = sheet.cell(3, 2, text)
    assert (c.value, c.data_type) == (value, data_type)
    assert sheet.get_value_cell(3, 2) == value


def test_cell_with_empty_text_and_with_none(sheet):
    c = sheet.cell(1, 1, "")
    assert c.is_value_empty
    assert c.data_type == "s"
    sheet.cell(1, 1, "x")
    d = sheet.cell(1, 1, None)
    assert d.value == "x"
    assert d.data_type == "s"
    e = sheet.cell(2, 2, value=None)
    assert e.is_value_empty


def test_cell_accepts_keywords_and_index_objects(sheet):
    c = sheet.cell(row=Idx(5), col=Idx(6), value="kw")
    assert (c.row, c.column, c.value) == (5, 6, "kw")
    assert sheet.get_value_cell(col=6, row=5) == "kw"


def test_cell_at_row_and_column_zero(sheet):
    sheet.cell(1, 1, "one")
    zero = sheet.cell(0, 0, "zero")
    assert (zero.row, zero.column) == (0, 0)
    assert coords(sheet.cells) == [(0, 0), (1, 1)]
    assert coords(sheet.get_cells_by_range()) == [(1, 1)]
    assert coords(sheet.get_cells_by_range(start_row=0, start_col=0)) == [(0, 0), (1, 1)]
    assert sheet.get_value_cell(0, 0) == "zero"


def test_max_row_counts_row_zero_only_sheet(sheet):
    sheet.cell(0, 0)
    assert sheet.max_row == 0
    assert sheet.max_column == 0
    assert len(sheet.cells) == 1


@pytest.mark.parametrize(
    "args, exc, message",
    [
        ((1, 65536), OverflowError, OUT_OF_RANGE),
        ((1, -1), OverflowError, None),
        ((4294967296, 1), OverflowError, OUT_OF_RANGE),
        ((-1, 1), OverflowError, None),
        ((1, 1, 5), TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
        ((1, 1, b"5"), TypeError, "argument 'value': 'bytes' object cannot be cast as 'str'"),
        ((None, 1), TypeError, "argument 'row': "),
        ((1.0, 1), TypeError, "argument 'row': "),
        ((1, "1"), TypeError, "argument 'col': "),
    ],
)
def test_cell_conversion_errors_create_nothing(sheet, args, exc, message):
    with pytest.raises(exc) as info:
        sheet.cell(*args)
    if message is not None:
        if message.endswith(": "):
            assert str(info.value).startswith(message)
        else:
            assert str(info.value) == message
    assert sheet.cells == []
    assert sheet.max_row == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.cell(), "Sheet.cell() missing 2 required positional arguments: 'row' and 'col'"),
        (lambda s: s.cell(1), "Sheet.cell() missing 1 required positional argument: 'col'"),
        (
            lambda s: s.cell(1, 2, "x", 4),
            "Sheet.cell() takes from 2 to 3 positional arguments but 4 were given",
        ),
        (lambda s: s.cell(1, 2, row=1), "Sheet.cell() got multiple values for argument 'row'"),
        (lambda s: s.cell(1, 2, colour="red"), "Sheet.cell() got an unexpected keyword argument 'colour'"),
        (
            lambda s: s.get_value_cell(1, 2, 3),
            "Sheet.get_value_cell() takes 2 positional arguments but 3 were given",
        ),
        (
            lambda s: s.get_cells_by_range(1, 2, 3, 4, 5),
            "Sheet.get_cells_by_range() takes from 0 to 4 positional arguments but 5 were given",
        ),
    ],
)
def test_argument_binding_errors(sheet, call, message):
    with pytest.raises(TypeError) as info:
        call(sheet)
    assert str(info.value) == message
    assert sheet.cells == []


def test_duplicate_keyword_beats_conversion_error(sheet):
    with pytest.raises(TypeError, match=r"^Sheet\.cell\(\) got multiple values for argument 'row'$"):
        sheet.cell("bad", 1, row="worse")


# --- get_value_cell -----------------------------------------------------------


def test_get_value_cell_never_creates_and_never_returns_none(sheet):
    assert sheet.get_value_cell(9, 9) == ""
    assert sheet.get_value_cell(0, 0) == ""
    assert sheet.get_value_cell(4294967295, 65535) == ""
    assert sheet.cells == []
    assert sheet.max_row == 0


def test_get_value_cell_uses_text_form(sheet):
    c = sheet.cell(1, 1)
    c.set_value_number(1.0)
    assert sheet.get_value_cell(1, 1) == "1"
    c.set_value_bool(False)
    assert sheet.get_value_cell(1, 1) == "false"


def test_reads_do_not_create_cells(sheet):
    sheet.get_value_cell(1, 1)
    sheet.get_cells_by_range(1, 10, 1, 10)
    sheet.find_value_by_coords(1, 1)
    _ = sheet.max_row, sheet.max_column, sheet.cells, repr(sheet)
    assert sheet.cells == []


# --- get_cells_by_range --------------------------------------------------------


@pytest.fixture
def grid(sheet):
    """Cells at rows 1..5 and columns 1..5."""
    for r in range(5, 0, -1):
        for c in range(1, 6):
            sheet.cell(r, c, f"{r}.{c}x")
    return sheet


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, [(r, c) for r in range(1, 6) for c in range(1, 6)]),
        (dict(start_row=2, end_row=3, start_col=4, end_col=5), [(2, 4), (2, 5), (3, 4), (3, 5)]),
        (dict(start_row=5), [(5, c) for c in range(1, 6)]),
        (dict(end_row=1, end_col=2), [(1, 1), (1, 2)]),
        (dict(start_col=5), [(r, 5) for r in range(1, 6)]),
        (dict(start_row=3, end_row=3, start_col=3, end_col=3), [(3, 3)]),
        (dict(start_row=None, end_row=2, start_col=None, end_col=None), [(r, c) for r in (1, 2) for c in range(1, 6)]),
        (dict(start_row=6), []),
    ],
)
def test_get_cells_by_range_bounds_are_inclusive(grid, kwargs, expected):
    assert coords(grid.get_cells_by_range(**kwargs)) == expected


def test_get_cells_by_range_positional_bounds(grid):
    assert coords(grid.get_cells_by_range(2, 2, 2, 3)) == [(2, 2), (2, 3)]


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(start_row=5, end_row=3),
        dict(start_col=4, end_col=2),
        dict(start_row=2, end_row=1, start_col=2, end_col=1),
        dict(start_row=1048577),
        dict(start_col=16385),
    ],
)
def test_get_cells_by_range_with_start_after_end_is_empty(grid, kwargs):
    assert grid.get_cells_by_range(**kwargs) == []


def test_get_cells_by_range_defaults_stop_at_spreadsheet_limits(sheet):
    inside = [(1048576, 1), (1, 16384), (1048576, 16384)]
    outside = [(1048577, 1), (1, 16385), (4294967295, 65535)]
    for r, c in inside + outside:
        sheet.cell(r, c)
    assert coords(sheet.get_cells_by_range()) == sorted(inside)
    everything = sheet.get_cells_by_range(start_row=0, end_row=4294967295, start_col=0, end_col=65535)
    assert coords(everything) == sorted(inside + outside)
    assert coords(sheet.get_cells_by_range(start_row=1048577, end_row=4294967295)) == [(1048577, 1)]
    assert coords(sheet.get_cells_by_range(start_col=16385, end_col=65535)) == [(1, 16385)]


def test_get_cells_by_range_returns_live_handles_in_row_major_order(sheet):
    rng = random.Random(99)
    wanted = set()
    while len(wanted) < 400:
        wanted.add((rng.randint(1, 200), rng.randint(1, 40)))
    for r, c in wanted:
        sheet.cell(r, c, "v")
    got = sheet.get_cells_by_range(start_row=50, end_row=150, start_col=10, end_col=30)
    assert coords(got) == sorted((r, c) for r, c in wanted if 50 <= r <= 150 and 10 <= c <= 30)
    got[0].value = "changed"
    assert sheet.get_value_cell(got[0].row, got[0].column) == "changed"


@pytest.mark.parametrize(
    "kwargs, exc, name",
    [
        (dict(end_col=65536), OverflowError, None),
        (dict(start_row=4294967296), OverflowError, None),
        (dict(start_row=-1), OverflowError, None),
        (dict(start_row="1"), TypeError, "start_row"),
        (dict(end_row=1.5), TypeError, "end_row"),
        (dict(start_col="1"), TypeError, "start_col"),
        (dict(end_col=[]), TypeError, "end_col"),
    ],
)
def test_get_cells_by_range_conversion_errors(sheet, kwargs, exc, name):
    with pytest.raises(exc) as info:
        sheet.get_cells_by_range(**kwargs)
    if name:
        assert str(info.value).startswith(f"argument '{name}': ")


# --- handles ----------------------------------------------------------------


def test_sheet_handles_share_one_record(book, sheet):
    other = book.get_sheet_index(0)
    assert other is not sheet
    sheet.cell(1, 1, "a")
    assert other.get_value_cell(1, 1) == "a"
    other.cell(2, 2, "b")
    assert coords(sheet.cells) == [(1, 1), (2, 2)]


def test_sheet_cannot_be_created_or_subclassed():
    with pytest.raises(TypeError):
        Sheet()
    with pytest.raises(TypeError):
        type("MySheet", (Sheet,), {})


@pytest.mark.parametrize(
    "name, params",
    [
        ("cell", "($self, row, col, value=None)"),
        ("get_value_cell", "($self, row, col)"),
        ("get_cells_by_range", "($self, start_row=None, end_row=None, start_col=None, end_col=None)"),
    ],
)
def test_method_signatures(name, params):
    assert getattr(Sheet, name).__text_signature__ == params
