"""Readable cells and sheets: conversion of foreign cell and sheet objects
(any object with the right attributes, or a dict with the right keys) into
read-only records, and the `ReadableCell` / `ReadableSheet` handles on them."""

import datetime
import enum
import threading
from decimal import Decimal
from types import SimpleNamespace

import pytest

from vellox import readable
from vellox.readable import ReadableCell, ReadableSheet

CELL_FIELDS = ["row", "column", "value", "formula", "data_type", "style_id"]
SHEET_FIELDS = ["name", "sheet_state", "merge_cells", "cells"]


def fcell(row=1, column=1, value="v", formula=None, data_type="s", style_id=None):
    return {
        "row": row,
        "column": column,
        "value": value,
        "formula": formula,
        "data_type": data_type,
        "style_id": style_id,
    }


def fsheet(name="S", cells=None, sheet_state="visible", merge_cells=None):
    return {
        "name": name,
        "sheet_state": sheet_state,
        "merge_cells": [] if merge_cells is None else merge_cells,
        "cells": [] if cells is None else cells,
    }


def convert(item):
    """The ReadableCell that a readable search makes of one foreign cell."""
    found = readable.find_cells_by_regex("", [item])
    assert len(found) == 1
    return found[0]


def rsheet(**kwargs):
    return readable.Finder([fsheet(**kwargs)]).sheets[0]


def rc(cells):
    return [(c.row, c.column) for c in cells]


class LoggingDict(dict):
    """A dict subclass that records the keys read from it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.read = []

    def __getitem__(self, key):
        self.read.append(key)
        return super().__getitem__(key)


class LoggingObject:
    """An object whose fields are served by __getattr__, recording the order."""

    def __init__(self, fields):
        self.__dict__["_fields"] = fields
        self.__dict__["read"] = []

    def __getattr__(self, name):
        self.read.append(name)
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(name) from None


# --- foreign cells: how fields are read ---------------------------------------------


def test_object_dict_and_dict_subclass_convert_alike():
    fields = dict(row=3, column=2, value="12", formula="=B1*2", data_type="f", style_id="7")

    class Plain:
        pass

    plain = Plain()
    plain.__dict__.update(fields)

    class AttrDict(dict):
        row = 99  # a dict is read by key, never by attribute

    for item in (SimpleNamespace(**fields), plain, dict(fields), AttrDict(fields)):
        c = convert(item)
        assert (c.row, c.column, c.value, c.formula, c.data_type, c.style) == (3, 2, "12", "=B1*2", "f", "7")
        assert c.is_formula and c.is_value_integer


def test_fields_are_read_in_order():
    d = LoggingDict(fcell())
    convert(d)
    assert d.read == CELL_FIELDS
    o = LoggingObject(fcell())
    convert(o)
    assert o.read == CELL_FIELDS
    s = LoggingDict(fsheet())
    readable.Finder([s])
    assert s.read == SHEET_FIELDS


def test_object_with_item_access_is_still_read_by_attribute():
    class ItemsOnly:
        def __getitem__(self, key):
            return fcell()[key]

    with pytest.raises(AttributeError):
        convert(ItemsOnly())


@pytest.mark.parametrize("missing", CELL_FIELDS)
def test_missing_field_raises_the_lookup_error(missing):
    d = fcell()
    del d[missing]
    with pytest.raises(KeyError) as exc:
        convert(d)
    assert exc.value.args == (missing,)
    o = SimpleNamespace(**fcell())
    delattr(o, missing)
    with pytest.raises(AttributeError, match=missing):
        convert(o)


def test_errors_of_field_reads_and_str_propagate_unchanged():
    odd_error = ValueError("no text for me")

    class Odd:
        def __str__(self):
            raise odd_error

    for field in CELL_FIELDS:
        with pytest.raises(ValueError) as exc:
            convert(fcell(**{field: Odd()}))
        assert exc.value is odd_error, field

    boom = LookupError("from a property")

    class Raising:
        # `value` fails first; the later `formula` and the missing
        # `style_id` are never reached
        row, column, data_type = 1, 1, "s"
        formula = Odd()

        @property
        def value(self):
            raise boom

    with pytest.raises(LookupError) as exc:
        convert(Raising())
    assert exc.value is boom


@pytest.mark.parametrize(
    "field, big",
    [("row", 2**64), ("column", 2**63), ("value", 2**63), ("value", -(2**63) - 1), ("style_id", 2**70),
     ("value", [1, 2**64])],
)
def test_integers_beyond_64_bits_raise_overflow_error(field, big):
    with pytest.raises(OverflowError):
        convert(fcell(**{field: big}))


def test_cells_of_this_module_are_not_foreign_cells(sheet):
    sheet.cell(1, 1, "x")
    with pytest.raises(AttributeError, match="style_id"):
        readable.find_cells_by_str("x", sheet.cells)
    with pytest.raises(AttributeError, match="style_id"):
        readable.find_cell_by_str("x", [fcell(), sheet.cell(2, 2, "y")])
    # inside a foreign sheet even a ReadableCell is converted, and fails
    rcell = convert(fcell())
    with pytest.raises(AttributeError, match="style_id"):
        readable.Finder([fsheet(cells=[rcell])])


# --- foreign cells: field values ----------------------------------------------------


class Small(enum.IntEnum):
    SEVEN = 7


@pytest.mark.parametrize(
    "raw, row",
    [
        (2.9, 2), (-2.0, 0), (1e20, 4294967295), (float("nan"), 0),
        (-1, 4294967295), (2**32 + 5, 5), (Small.SEVEN, 7),
        ("7", 7), ("+7", 7), (" 7", 0), ("7 ", 0), ("-1", 0), ("7.5", 0), ("", 0),
        ("4294967295", 4294967295), ("4294967296", 0),
        (True, 1), (False, 0), (None, 0), ([3], 0), (Decimal("12"), 12),
    ],
)
def test_row_conversion(raw, row):
    assert convert(fcell(row=raw)).row == row


@pytest.mark.parametrize(
    "raw, column",
    [
        (2.9, 2), (-3.5, 0), (1e9, 65535), (float("nan"), 0),
        (-1, 65535), (65536, 0), (65537, 1), (Small.SEVEN, 7),
        ("7", 7), ("+7", 7), (" 7", 0), ("-1", 0), ("65535", 65535), ("65536", 0), ("+", 0),
        (True, 1), (False, 0), (None, 0), ([2], 0), (Decimal("12"), 12),
    ],
)
def test_column_conversion(raw, column):
    assert convert(fcell(column=raw)).column == column


KINDS = ["is_value_empty", "is_value_integer", "is_value_numeric", "is_value_bool", "is_value_datetime"]


@pytest.mark.parametrize(
    "value, data_type, text, kind",
    [
        (1.0, "n", "1", "is_value_integer"),
        (1.0, "s", "1", None),  # "s" keeps the text as Text
        (1.5, "n", "1.5", "is_value_numeric"),
        (7, "n", "7", "is_value_integer"),
        (2**40, "n", "1099511627776", "is_value_numeric"),
        ("007", "n", "7", "is_value_integer"),
        ("007", "s", "007", None),
        (None, "n", "", "is_value_empty"),
        (None, "s", "", "is_value_empty"),
        ("", "n", "", "is_value_empty"),
        ("", "s", "", None),  # an empty Text, not an Empty value
        ("", "", "", "is_value_empty"),
        ("TRUE", "b", "true", "is_value_bool"),
        ("TRUE", "s", "TRUE", None),
        (True, "b", "true", "is_value_bool"),
        (True, "s", "true", None),
        (" 5", "n", " 5", None),
        ("2024-01-02 03:04:05", "d", "2024-01-02 03:04:05", "is_value_datetime"),
        (datetime.datetime(2024, 1, 2, 3, 4, 5), "n", "2024-01-02 03:04:05", "is_value_datetime"),
        ("2024-01-02 03:04:05", "s", "2024-01-02 03:04:05", None),
        (Decimal("1.50"), "n", "1.5", "is_value_numeric"),
        ([1, "a", None, True, 2.5], "n", "[1, a, , true, 2.5]", None),
        ("x", "f", "x", None),
    ],
)
def test_value_and_data_type(value, data_type, text, kind):
    c = convert(fcell(value=value, data_type=data_type))
    assert c.value == text
    assert {k: getattr(c, k) for k in KINDS} == {k: k == kind for k in KINDS}
    assert c.data_type == data_type  # stored as given, not recomputed


@pytest.mark.parametrize("raw, stored", [(None, ""), (5, "5"), ("weird", "weird"), (True, "true")])
def test_data_type_is_stored_as_its_text(raw, stored):
    assert convert(fcell(data_type=raw)).data_type == stored


@pytest.mark.parametrize(
    "formula, data_type, is_formula",
    [("=A1", "n", False), ("=A1", "f", True), (None, "f", False), ("=A1", "F", False), ("", "f", True),
     ("=A1", " f", False)],
)
def test_is_formula(formula, data_type, is_formula):
    c = convert(fcell(formula=formula, data_type=data_type))
    assert c.is_formula is is_formula
    assert c.formula == formula


@pytest.mark.parametrize("raw, style", [(None, None), ("7", "7"), (7, "7"), (2.5, "2.5"), ("", "")])
def test_style_is_an_optional_text(raw, style):
    assert convert(fcell(style_id=raw)).style == style


# --- ReadableCell ----------------------------------------------------------------


def test_readable_cell_attributes_and_repr():
    c = convert(fcell(row=3, column=2, value="4.25", formula="=B1+1", data_type="f", style_id="s9"))
    assert type(c) is ReadableCell
    assert (c.row, c.column, c.letter) == (3, 2, "B3")
    assert (c.value, c.formula, c.style, c.data_type) == ("4.25", "=B1+1", "s9", "f")
    assert c.is_formula and c.is_value_numeric and not c.is_value_integer
    assert repr(c) == "ReadableCell, Coords: Coordinate { row: 3, column: 2 }"
    assert str(c) == repr(c)
    assert convert(fcell(row=0, column=1)).letter == "A0"
    assert convert(fcell(row=5, column=0)).letter == "5"
    assert convert(fcell(row=1, column=16384)).letter == "XFD1"


def test_readable_cell_is_read_only():
    c = convert(fcell(value="x"))
    assert not hasattr(c, "hidden_value")
    assert not hasattr(c, "set_value_number")
    for attr, new in [("value", "y"), ("formula", "=1"), ("style", "1"), ("row", 2)]:
        with pytest.raises(AttributeError):
            setattr(c, attr, new)
    assert c.value == "x"
    with pytest.raises(TypeError):
        ReadableCell()


def test_readable_cells_in_a_list_are_shared_not_copied_into_results():
    items = readable.find_cells_by_regex("", [fcell(1, 1, "a"), fcell(2, 1, "b")])
    found = readable.find_cell_by_str("b", items)
    # a new handle on the same record: not the item, but the same cell
    assert found is not items[1]
    assert (found.row, found.column, found.value) == (2, 1, "b")
    again = readable.find_cells_by_regex("", items + [fcell(3, 1, "c")])
    assert [c.value for c in again] == ["a", "b", "c"]
    assert all(a is not b for a, b in zip(again, items))
    assert [c.value for c in readable.find_cells_range_rows(2, 2, items)] == ["b"]


def test_later_changes_to_a_foreign_cell_are_not_seen():
    d = fcell(1, 1, "before")
    c = convert(d)
    d["value"] = "after"
    d["row"] = 9
    assert (c.row, c.value) == (1, "before")


# --- ReadableSheet -----------------------------------------------------------------


def test_readable_sheet_attributes_and_repr():
    cells = [fcell(7, 2, "b"), fcell(1, 9, "a"), fcell(3, 3, "")] + [fcell(10, c, str(c)) for c in range(1, 10)]
    rs = rsheet(name="Data", sheet_state="hidden", merge_cells=[[1, 2, 3, 4]], cells=cells)
    assert type(rs) is ReadableSheet
    assert (rs.name, rs.sheet_state) == ("Data", "hidden")
    assert (rs.max_row, rs.max_column) == (10, 9)
    assert rc(rs.cells) == sorted((c["row"], c["column"]) for c in cells)  # row-major
    assert all(type(c) is ReadableCell for c in rs.cells)
    assert rs.merge_cells == [(1, 2, 3, 4)]
    assert repr(rs) == "ReadableSheet (Data) cells: 12"
    assert str(rs) == repr(rs)
    # max_row and max_column come from different cells
    rs2 = rsheet(cells=[fcell(1, 9, "a"), fcell(7, 2, "b")])
    assert (rs2.max_row, rs2.max_column) == (7, 9)


def test_readable_sheet_without_cells():
    rs = rsheet(name="Empty")
    assert (rs.max_row, rs.max_column, rs.cells, rs.merge_cells) == (0, 0, [], [])
    assert repr(rs) == "ReadableSheet (Empty) cells: 0"
    assert rs.get_cells_by_range() == []
    assert rs.get_value_cell(1, 1) == ""


def test_readable_sheet_is_read_only():
    rs = rsheet(cells=[fcell()])
    for attr in ("name", "sheet_state", "cells", "merge_cells", "max_row"):
        with pytest.raises(AttributeError):
            setattr(rs, attr, "x")
    for missing in ("comments", "cell", "add_merge_cells", "set_sheet_state", "delete_rows"):
        assert not hasattr(rs, missing), missing
    with pytest.raises(TypeError):
        ReadableSheet()


@pytest.mark.parametrize(
    "name, state, expected",
    [(5, None, ("5", "")), (None, "anything goes", ("", "anything goes")), ([1, 2], 2.5, ("[1, 2]", "2.5"))],
)
def test_sheet_name_and_state_are_read_as_text(name, state, expected):
    rs = rsheet(name=name, sheet_state=state)
    assert (rs.name, rs.sheet_state) == expected


@pytest.mark.parametrize(
    "raw, ranges",
    [
        ([[1, 2, 3, 4]], [(1, 2, 3, 4)]),
        ([[1, 2, 3, 4], [5, 6, 7, 8]], [(1, 2, 3, 4), (5, 6, 7, 8)]),
        # tuples count as lists, for the container and for each range
        ([(1, 2, 3, 4)], [(1, 2, 3, 4)]),
        (((1, 2, 3, 4),), [(1, 2, 3, 4)]),
        (([1, 2, 3, 4], (5, 6, 7, 8)), [(1, 2, 3, 4), (5, 6, 7, 8)]),
        # short ranges are padded with 0, long ones cut
        ([[1, 2]], [(1, 2, 0, 0)]),
        ([[]], [(0, 0, 0, 0)]),
        ([[1, 2, 3, 4, 5]], [(1, 2, 3, 4)]),
        # an element that is not a range gives its number as start row
        ([5], [(5, 0, 0, 0)]),
        (["7"], [(7, 0, 0, 0)]),
        ([None, 2.9], [(0, 0, 0, 0), (2, 0, 0, 0)]),
        ([[1, 2, 3, 4], 9], [(1, 2, 3, 4), (9, 0, 0, 0)]),
        # numbers: unsigned 32-bit, columns keep their low 16 bits
        ([[-1, 2.9, 65537, -1]], [(4294967295, 2, 1, 65535)]),
        ([["1", "+2", " 3", "x"]], [(1, 2, 0, 0)]),
        # no list at all: no ranges
        ([], []),
        (None, []),
        ("A1:B2", []),
        ({"a": [1, 2, 3, 4]}, []),
        (7, []),
    ],
)
def test_merge_cells_conversion(raw, ranges):
    rs = rsheet(merge_cells=raw)
    assert rs.merge_cells == ranges
    assert all(type(r) is tuple for r in rs.merge_cells)


def test_repeated_coordinates_keep_the_later_cell():
    rs = rsheet(cells=[fcell(1, 1, "first"), fcell(2, 2, "x"), fcell(1, 1, "second")])
    assert repr(rs) == "ReadableSheet (S) cells: 2"
    assert rs.get_value_cell(1, 1) == "second"
    assert [c.value for c in rs.cells] == ["second", "x"]
    assert rs.find_cell_by_str("first") is None


def test_get_value_cell_and_find_value_by_coords_differ_on_missing_cells():
    rs = rsheet(cells=[fcell(1, 1, None), fcell(2, 2, "x")])
    assert rs.get_value_cell(5, 5) == ""
    assert rs.find_value_by_coords(5, 5) is None
    assert rs.get_value_cell(1, 1) == ""
    assert rs.find_value_by_coords(1, 1) == ""
    assert rs.get_value_cell(2, 2) == rs.find_value_by_coords(2, 2) == "x"


def test_get_cells_by_range():
    coords = [(0, 0), (1, 1), (3, 3), (1048577, 1), (1, 16385), (2, 5)]
    rs = rsheet(cells=[fcell(r, c) for r, c in reversed(coords)])
    assert rc(rs.get_cells_by_range()) == [(1, 1), (2, 5), (3, 3)]
    assert rc(rs.get_cells_by_range(start_row=0, start_col=0)) == [(0, 0), (1, 1), (2, 5), (3, 3)]
    assert rc(rs.get_cells_by_range(None, 2000000, None, 20000)) == [(1, 1), (1, 16385), (2, 5), (3, 3), (1048577, 1)]
    assert rc(rs.get_cells_by_range(2, 3, 3, 5)) == [(2, 5), (3, 3)]
    assert rs.get_cells_by_range(start_row=5, end_row=3) == []
    assert rs.get_cells_by_range(start_col=5, end_col=4) == []


def test_sheet_getters_and_searches_return_new_handles():
    rs = rsheet(cells=[fcell(1, 1, "a")])
    a, b = rs.cells[0], rs.find_cell_by_str("a")
    assert a is not b and a is not rs.cells[0]
    assert (a.row, a.value) == (b.row, b.value) == (1, "a")


def test_foreign_sheet_cells_must_be_a_list():
    with pytest.raises(TypeError):
        readable.Finder([fsheet(cells=(fcell(),))])
    with pytest.raises(TypeError):
        readable.Finder([{"name": "S", "sheet_state": "visible", "merge_cells": [], "cells": None}])


# --- lists that change while they are read ------------------------------------------


class Cutter:
    """A foreign cell that cuts the list holding it down to `keep` items when
    its first field is read."""

    def __init__(self, owner, keep, row):
        self.__dict__.update(owner=owner, keep=keep, fields=fcell(row, 1, f"r{row}"))

    def __getattr__(self, name):
        if name == "row":
            del self.owner[self.keep :]
        return self._field(name)

    def _field(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name) from None


class Grower(Cutter):
    def __getattr__(self, name):
        if name == "row":
            self.owner.extend(fcell(100 + i, 1) for i in range(5))
        return self._field(name)


class CuttingDict(dict):
    """A dict subclass that cuts `owner` down to `keep` items when its first
    key is read."""

    def __init__(self, owner, keep, fields):
        super().__init__(fields)
        self.owner, self.keep = owner, keep

    def __getitem__(self, key):
        if key in ("row", "name"):
            del self.owner[self.keep :]
        return super().__getitem__(key)


@pytest.mark.parametrize("keep", [0, 1, 2])
def test_list_cut_while_being_read_ends_early(keep):
    # Items before and at the cutting one were taken; the rest is gone.
    cells = [fcell(1, 1, "r1"), None, fcell(3, 1, "r3"), fcell(4, 1, "r4")]
    cells[1] = Cutter(cells, keep, row=2)
    assert [c.row for c in readable.find_cells_by_regex("", cells)] == [1, 2]

    cells = [fcell(1, 1, "r1"), None, fcell(3, 1, "r3")]
    cells[1] = CuttingDict(cells, keep, fcell(2, 1, "r2"))
    assert readable.find_values_by_col_rows(1, [1, 2, 3], cells) == ["r1", "r2"]


def test_list_grown_while_being_read_is_read_to_its_first_length():
    cells = [fcell(1, 1, "r1"), None]
    cells[1] = Grower(cells, 0, row=2)
    assert [c.row for c in readable.find_cells_by_regex("", cells)] == [1, 2]
    assert len(cells) == 7


def test_cells_of_a_foreign_sheet_cut_while_being_read():
    cells = [fcell(1, 1, "r1"), None, fcell(3, 1, "r3")]
    cells[1] = Cutter(cells, 0, row=2)
    rs = rsheet(cells=cells)
    assert rc(rs.cells) == [(1, 1), (2, 1)]


def test_sheet_list_cut_while_being_read():
    sheets = [fsheet("A"), None, fsheet("C")]
    sheets[1] = CuttingDict(sheets, 1, fsheet("B"))
    finder = readable.Finder(sheets)
    assert [s.name for s in finder.sheets] == ["A", "B"]


# --- threads ------------------------------------------------------------------------


def test_readable_searches_while_another_thread_edits_a_book(book):
    live = book.add_sheet("Live")
    for r in range(1, 101):
        live.cell(r, 1, "seed")
    cells = [fcell(i // 10 + 1, i % 10 + 1, f"v{i % 7}", "n") for i in range(50_000)]
    rs = readable.Finder([fsheet("Big", cells)]).sheets[0]
    expected_v3 = [(c["row"], c["column"]) for c in cells if c["value"] == "v3"]

    stop = threading.Event()
    errors = []
    writes = [0]

    def writer():
        try:
            i = 0
            while not stop.is_set():
                r = i % 100 + 1
                live.cell(r, 2, str(i))
                live.cell(r, 1).value = "seed"
                assert len(live.find_cells_by_str("seed")) == 100
                assert live.find_cells_range_cols(2, 2)
                i += 1
            writes[0] = i
        except BaseException as exc:  # reported by the main thread
            errors.append(exc)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(5):
            assert rc(readable.find_cells_by_str("v3", cells)) == expected_v3
            assert readable.find_cell_by_regex("^V6$", cells).row == 1
            assert len(readable.find_cells_range_rows(100, 199, cells)) == 1000
            assert rc(rs.find_cells_by_str("v3")) == sorted(expected_v3)
    finally:
        stop.set()
        thread.join()
    assert not errors
    assert live.max_row == 100
    assert len(live.cells) == 100 + min(writes[0], 100)
    assert all(c.value == "seed" for c in live.find_cells_range_cols(1, 1))
