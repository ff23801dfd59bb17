"""Finder: a fixed, ordered set of read-only sheets converted from foreign
sheet objects, searched by name, by pattern and by lists of names."""

import re

import pytest

from vellox import readable
from vellox.readable import Finder, ReadableSheet, create_finder

OUT_OF_RANGE = "out of range integral type conversion attempted"


def fcell(row, column, value):
    return {"row": row, "column": column, "value": value, "formula": None, "data_type": "s", "style_id": None}


def fsheet(name, cells=(), sheet_state="visible", merge_cells=()):
    return {"name": name, "sheet_state": sheet_state, "merge_cells": list(merge_cells), "cells": list(cells)}


def three_sheets():
    return [
        fsheet("Data", [fcell(1, 1, "first")], sheet_state="visible"),
        fsheet("Summary", [fcell(1, 1, "summary")]),
        fsheet("Data", [fcell(1, 1, "second"), fcell(2, 1, "more")], sheet_state="hidden"),
    ]


def which(sheet):
    """Tells the three sheets apart: the value of their cell (1, 1)."""
    return None if sheet is None else sheet.get_value_cell(1, 1)


def whiches(sheets):
    return [which(s) for s in sheets]


@pytest.fixture(params=["Finder", "create_finder"])
def build(request):
    return {"Finder": Finder, "create_finder": create_finder}[request.param]


@pytest.fixture
def finder():
    return Finder(three_sheets())


# --- construction ------------------------------------------------------------------


def test_sheets_keep_list_order_and_equal_names(build):
    f = build(three_sheets())
    assert type(f) is Finder
    assert repr(f) == "Finder, sheets: 3"
    assert str(f) == repr(f)
    sheets = f.sheets
    assert all(type(s) is ReadableSheet for s in sheets)
    assert [s.name for s in sheets] == ["Data", "Summary", "Data"]
    assert whiches(sheets) == ["first", "summary", "second"]
    assert [s.sheet_state for s in sheets] == ["visible", "visible", "hidden"]
    assert repr(sheets[2]) == "ReadableSheet (Data) cells: 2"


def test_keyword_argument_and_list_subclass(build):
    class Sheets(list):
        pass

    f = build(sheets=Sheets(three_sheets()))
    assert whiches(f.sheets) == ["first", "summary", "second"]


@pytest.mark.parametrize("bad", [tuple(three_sheets()), None, iter(three_sheets()), fsheet("Data")],
                         ids=["tuple", "None", "iterator", "dict"])
def test_sheets_must_be_a_list(build, bad):
    with pytest.raises(TypeError) as exc:
        build(bad)
    assert str(exc.value).startswith("argument 'sheets': ")


def test_tuple_of_sheets_is_refused_with_the_argument_error(build):
    with pytest.raises(TypeError, match=r"^argument 'sheets': 'tuple' object cannot be cast as 'list'$"):
        build(tuple(three_sheets()))


def test_empty_finder(build):
    f = build([])
    assert repr(f) == "Finder, sheets: 0"
    assert f.sheets == []
    assert f.get_sheet_index(0) is None
    assert f.find_sheet_by_name("") is None
    assert f.find_sheet_by_regex("") is None
    assert f.get_sheets_with_names(["Data"]) == []
    assert f.get_sheets_without_names([]) == []


@pytest.mark.parametrize(
    "broken, error",
    [
        ({"name": "S", "sheet_state": "visible", "merge_cells": []}, KeyError),
        ({"name": "S", "sheet_state": "visible", "merge_cells": [], "cells": (fcell(1, 1, "x"),)}, TypeError),
        (fsheet("S", [{"row": 1, "column": 1, "value": "x"}]), KeyError),
        (object(), AttributeError),
    ],
    ids=["no cells key", "cells tuple", "bad cell", "plain object"],
)
def test_a_rejected_sheet_fails_the_whole_construction(build, broken, error):
    with pytest.raises(error):
        build([fsheet("Good"), broken])


def test_later_changes_to_the_foreign_objects_are_not_seen():
    sheets = three_sheets()
    f = Finder(sheets)
    sheets[0]["name"] = "Renamed"
    sheets[0]["cells"][0]["value"] = "changed"
    sheets[1]["cells"].append(fcell(5, 5, "late"))
    sheets.append(fsheet("Late"))
    assert [s.name for s in f.sheets] == ["Data", "Summary", "Data"]
    assert whiches(f.sheets) == ["first", "summary", "second"]
    assert repr(f.sheets[1]) == "ReadableSheet (Summary) cells: 1"


def test_sheets_of_this_module_convert_only_without_cells(book, build):
    empty = book.add_sheet("Empty", "hidden")
    empty.add_merge_cells(5, 2, 3, 1)
    (rs,) = build([empty]).sheets
    assert (rs.name, rs.sheet_state, rs.merge_cells, rs.cells) == ("Empty", "hidden", [(5, 2, 3, 1)], [])

    full = book.add_sheet("Full")
    full.cell(1, 1, "x")
    with pytest.raises(AttributeError, match="style_id"):
        build([full])

    # a ReadableSheet is converted again like any foreign sheet
    (again,) = build([rs]).sheets
    assert (again.name, again.sheet_state, again.merge_cells) == ("Empty", "hidden", [(5, 2, 3, 1)])
    with pytest.raises(AttributeError, match="style_id"):
        build(Finder(three_sheets()).sheets)


# --- looking sheets up ---------------------------------------------------------------


@pytest.mark.parametrize(
    "idx, expected",
    [(0, "first"), (1, "summary"), (2, "second"), (3, None), (100, None), (-1, None), (-3, None),
     (2**31 - 1, None), (-(2**31), None)],
)
def test_get_sheet_index(finder, idx, expected):
    assert which(finder.get_sheet_index(idx)) == expected


def test_get_sheet_index_argument_errors(finder):
    with pytest.raises(OverflowError):
        finder.get_sheet_index(2**31)
    with pytest.raises(TypeError, match=r"^argument 'idx': "):
        finder.get_sheet_index("0")
    with pytest.raises(TypeError, match=r"^argument 'idx': "):
        finder.get_sheet_index(1.0)


@pytest.mark.parametrize(
    "name, expected",
    [("Data", "first"), ("Summary", "summary"), ("data", None), ("DATA", None), (" Data", None),
     ("Data ", None), ("", None), ("Dat", None)],
)
def test_find_sheet_by_name_is_exact(finder, name, expected):
    assert which(finder.find_sheet_by_name(name)) == expected


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("data", None),  # no "(?i)" is put in front
        ("(?i)data", "first"),
        ("um", "summary"),
        ("(?i)SUM", "summary"),
        ("^Data$", "first"),
        ("y$", "summary"),
        ("a", "first"),
        ("", "first"),
        ("^(?!Data)", "summary"),
        ("x", None),
    ],
)
def test_find_sheet_by_regex(finder, pattern, expected):
    assert which(finder.find_sheet_by_regex(pattern)) == expected


def test_find_sheet_by_regex_end_anchor_ignores_a_final_newline():
    f = Finder([fsheet("data\n", [fcell(1, 1, "newline")]), fsheet("old data", [fcell(1, 1, "plain")])])
    assert which(f.find_sheet_by_regex("data$")) == "plain"
    assert which(f.find_sheet_by_regex("(?m)data$")) == "newline"


@pytest.mark.parametrize(
    "pattern, message",
    [
        ("a(", r"Parsing error at position 2: Opening parenthesis without closing parenthesis"),
        ("[a", r"Parsing error at position \d+: Invalid character class"),
        ("a{2,1}", r"Parsing error at position \d+: Invalid repeat syntax"),
        ("(?<=a+)b", r"Error compiling regex: Look-behind assertion without constant size"),
        ("(a)\\2", r"Error compiling regex: Invalid back reference to group 2"),
    ],
)
def test_find_sheet_by_regex_bad_pattern(finder, pattern, message):
    # Same messages as the cell searches, but positions count in the pattern
    # itself since nothing is put in front of it.
    for f in (finder, Finder([])):
        with pytest.raises(RuntimeError) as exc:
            f.find_sheet_by_regex(pattern)
        assert re.fullmatch(message, str(exc.value)), str(exc.value)


@pytest.mark.parametrize(
    "names, with_names, without_names",
    [
        (["Data"], ["first", "second"], ["summary"]),
        (["Data", "Data"], ["first", "second"], ["summary"]),
        (["Summary", "Data"], ["first", "summary", "second"], []),  # Finder order, not list order
        (("Summary",), ["summary"], ["first", "second"]),
        (["Nope", "Nope"], [], ["first", "summary", "second"]),
        (["data", "SUMMARY", " Data"], [], ["first", "summary", "second"]),
        ([], [], ["first", "summary", "second"]),
    ],
)
def test_sheets_with_and_without_names(finder, names, with_names, without_names):
    assert whiches(finder.get_sheets_with_names(names)) == with_names
    assert whiches(finder.get_sheets_without_names(names)) == without_names


def test_name_lists_refuse_a_str(finder):
    for method in (finder.get_sheets_with_names, finder.get_sheets_without_names):
        with pytest.raises(TypeError, match=r"^argument 'name_list': "):
            method("Data")
        with pytest.raises(TypeError, match=r"^argument 'name_list': "):
            method(["Data", 1])
        with pytest.raises(TypeError, match=r"^argument 'name_list': "):
            method(None)


def test_every_call_returns_new_objects_on_the_same_sheets(finder):
    a, b = finder.find_sheet_by_name("Summary"), finder.find_sheet_by_name("Summary")
    assert a is not b
    assert (a.name, which(a), repr(a)) == (b.name, which(b), repr(b))
    first, again = finder.sheets, finder.sheets
    assert first is not again
    assert all(x is not y for x, y in zip(first, again))
    assert whiches(first) == whiches(again)
    c = finder.get_sheet_index(1)
    assert c is not a and which(c) == "summary"


def test_many_sheets_keep_finder_order():
    # Enough sheets for the worker pool to split the name scans.
    n = 5000
    f = Finder([fsheet(f"s{i % 10}", sheet_state=str(i)) for i in range(n)])
    assert f.find_sheet_by_name("s7").sheet_state == "7"
    assert f.find_sheet_by_regex("^s7$").sheet_state == "7"
    assert f.get_sheet_index(n - 1).sheet_state == str(n - 1)
    with_names = [int(s.sheet_state) for s in f.get_sheets_with_names(["s9", "s3", "s9"])]
    assert with_names == [i for i in range(n) if i % 10 in (3, 9)]
    without = [int(s.sheet_state) for s in f.get_sheets_without_names([f"s{k}" for k in range(9)])]
    assert without == [i for i in range(n) if i % 10 == 9]
    last = Finder([fsheet("x") for _ in range(n - 1)] + [fsheet("needle", sheet_state="last")])
    assert last.find_sheet_by_name("needle").sheet_state == "last"
    assert last.find_sheet_by_regex("eedl").sheet_state == "last"
