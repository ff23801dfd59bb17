"""Cell searches by text, position and regular expression.

The same searches exist as `Sheet` methods, as `readable` functions over a
list of foreign cells and as `ReadableSheet` methods. Most tests run on all
three surfaces through the `surface` fixture; the expected order of results
is the order of the search set: list order for a list, row-major order for a
sheet.
"""

import random
import re

import pytest

import vellox
from vellox import readable

OUT_OF_RANGE = "out of range integral type conversion attempted"

SHEET_SEARCHES = [
    "find_cell_by_str",
    "find_cells_by_str",
    "find_cell_by_letter",
    "find_value_by_coords",
    "find_cells_range_rows",
    "find_cells_range_cols",
    "find_cell_by_regex",
    "find_cells_by_regex",
    "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex",
    "find_cells_multi_regex",
    "find_cells_between_regex",
]
READABLE_ONLY = ["find_cell_by_coords", "find_values_by_col_rows", "find_values_by_row_cols"]


def fcell(row, col, value, data_type="n", formula=None, style_id=None):
    """A foreign cell as a dict. A data type other than "s" makes the value
    text go through the same parse as `Sheet.cell`."""
    return {
        "row": row,
        "column": col,
        "value": value,
        "formula": formula,
        "data_type": data_type,
        "style_id": style_id,
    }


def fsheet(name, cells):
    return {"name": name, "sheet_state": "visible", "merge_cells": [], "cells": cells}


class Surface:
    """One way of searching the same cells: `load` the cells given as
    (row, col, text) triples, then call a search by name."""

    def __init__(self, kind, sheet):
        self.kind = kind
        self._sheet = sheet
        self._target = None
        self._cells = None

    def load(self, specs):
        specs = list(specs)
        if self.kind == "sheet":
            for r, c, v in specs:
                self._sheet.cell(r, c, v)
            self._target = self._sheet
        else:
            self._cells = [fcell(r, c, v) for r, c, v in specs]
            if self.kind == "readable_sheet":
                self._target = readable.Finder([fsheet("S", self._cells)]).sheets[0]
        return self

    def __call__(self, name, *args, **kwargs):
        if self.kind == "list":
            return getattr(readable, name)(*args, self._cells, **kwargs)
        return getattr(self._target, name)(*args, **kwargs)

    def ordered(self, specs):
        """The triples in the order in which this surface reports them."""
        specs = list(specs)
        return specs if self.kind == "list" else sorted(specs, key=lambda s: (s[0], s[1]))

    @property
    def cell_class(self):
        return vellox.Cell if self.kind == "sheet" else readable.ReadableCell


@pytest.fixture(params=["sheet", "list", "readable_sheet"])
def surface(request, sheet):
    return Surface(request.param, sheet)


@pytest.fixture(params=["list", "readable_sheet"])
def rsurface(request, sheet):
    """The surfaces that also offer the coordinate and row/column value searches."""
    return Surface(request.param, sheet)


def t(cell):
    return None if cell is None else (cell.row, cell.column, cell.value)


def ts(cells):
    return [t(c) for c in cells]


def rc(cells):
    return [(c.row, c.column) for c in cells]


# --- surfaces and argument handling ------------------------------------------------


def test_sheet_offers_twelve_searches_and_not_the_other_three():
    for name in SHEET_SEARCHES:
        assert callable(getattr(vellox.Sheet, name)), name
    for name in READABLE_ONLY:
        assert not hasattr(vellox.Sheet, name), name
    for name in SHEET_SEARCHES + READABLE_ONLY:
        assert callable(getattr(readable, name)), name
        assert callable(getattr(readable.ReadableSheet, name)), name


KEYWORD_CALLS = [
    ("find_cell_by_str", {"value": "a"}),
    ("find_cells_by_str", {"value": "a"}),
    ("find_cell_by_coords", {"row": 1, "col": 1}),
    ("find_value_by_coords", {"row": 1, "col": 1}),
    ("find_cell_by_letter", {"letter": "A1"}),
    ("find_cells_range_cols", {"start_col": 1, "end_col": 1}),
    ("find_cells_range_rows", {"start_row": 1, "end_row": 1}),
    ("find_values_by_col_rows", {"col": 1, "rows": [1]}),
    ("find_values_by_row_cols", {"row": 1, "cols": [1]}),
    ("find_cell_by_regex", {"regex": "A"}),
    ("find_cells_by_regex", {"regex": "A"}),
    ("find_cells_for_cols_by_regex", {"regex": "a", "row_stop": 1}),
    ("find_cells_for_rows_by_regex", {"regex": "a", "col_stop": 1}),
    ("find_cells_multi_regex", {"before_regex": "a", "after_regex": "b"}),
    ("find_cells_between_regex", {"before_regex": "a", "after_regex": "b"}),
]


@pytest.mark.parametrize("name, kwargs", KEYWORD_CALLS, ids=[n for n, _ in KEYWORD_CALLS])
def test_every_search_takes_keyword_arguments_and_returns_its_kind_of_result(surface, name, kwargs):
    # Every search, called with keywords only, finds the cell (1, 1) "a" and
    # nothing else (the other cell lies above it, outside every block).
    if surface.kind == "sheet" and name in READABLE_ONLY:
        pytest.skip("not a Sheet method")
    surface.load([(1, 1, "a"), (0, 2, "z")])
    if surface.kind == "list":
        result = getattr(readable, name)(**kwargs, cells=surface._cells)
    else:
        result = surface(name, **kwargs)
    if name.startswith("find_value"):
        assert result in ("a", ["a"])
        return
    found = result if isinstance(result, list) else [result]
    assert ts(found) == [(1, 1, "a")]
    assert all(type(c) is surface.cell_class for c in found)


@pytest.mark.parametrize("bad", [(1, 1), None, "cells"], ids=["tuple", "None", "str"])
def test_readable_functions_refuse_cells_that_are_not_a_list(bad):
    for name, kwargs in KEYWORD_CALLS:
        with pytest.raises(TypeError) as exc:
            getattr(readable, name)(**kwargs, cells=bad)
        assert str(exc.value).startswith("argument 'cells': "), name
    with pytest.raises(TypeError, match=r"^argument 'cells': 'tuple' object cannot be cast as 'list'$"):
        readable.find_cells_by_str("a", (fcell(1, 1, "a"),))


def test_a_readable_sheet_is_not_a_list_of_cells():
    rs = readable.Finder([fsheet("S", [fcell(1, 1, "a")])]).sheets[0]
    with pytest.raises(TypeError, match=r"^argument 'cells': 'ReadableSheet' object cannot be cast as 'list'$"):
        readable.find_cells_by_regex("", rs)


def test_out_of_range_numbers_are_refused(surface):
    surface.load([(1, 1, "a")])
    with pytest.raises(OverflowError, match=OUT_OF_RANGE):
        surface("find_cells_range_cols", 1, 65536)
    with pytest.raises(OverflowError):
        surface("find_cells_range_rows", -1, 2)
    with pytest.raises(OverflowError, match=OUT_OF_RANGE):
        surface("find_cells_range_rows", 1, 2**32)
    with pytest.raises(TypeError, match=r"^argument 'row_stop': "):
        surface("find_cells_for_cols_by_regex", "a", "1")


# --- text equality -----------------------------------------------------------------

# Every character with the Unicode White_Space property.
WHITE_SPACE = (
    "\t\n\x0b\x0c\r \x85\xa0\u1680"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
    + "\u2028\u2029\u202f\u205f\u3000"
)
# Characters that look blank or that other trimming rules remove, but that do
# not have the White_Space property.
NOT_WHITE_SPACE = ["\u200b", "\u180e", "\ufeff", "\u2060", "\x1c", "\x1f"]


def test_text_search_trims_exactly_unicode_white_space(surface):
    surface.load([(i + 1, 1, ch + "Total" + ch * 2) for i, ch in enumerate(WHITE_SPACE)])
    everything = [i + 1 for i in range(len(WHITE_SPACE))]
    assert [c.row for c in surface("find_cells_by_str", "Total")] == everything
    for ch in WHITE_SPACE:
        # the search text is trimmed the same way
        found = surface("find_cells_by_str", ch * 2 + "Total" + ch)
        assert [c.row for c in found] == everything, repr(ch)


def test_text_search_does_not_trim_other_characters(surface):
    surface.load([(i + 1, 1, ch + "Total") for i, ch in enumerate(NOT_WHITE_SPACE)])
    assert surface("find_cells_by_str", "Total") == []
    assert surface("find_cell_by_str", "Total") is None
    for i, ch in enumerate(NOT_WHITE_SPACE):
        assert t(surface("find_cell_by_str", " " + ch + "Total ")) == (i + 1, 1, ch + "Total"), repr(ch)


def test_text_search_is_exact_after_trimming(surface):
    surface.load([(1, 1, "  Total "), (2, 1, "total"), (3, 1, "Tot al"), (4, 1, "Totals")])
    assert rc(surface("find_cells_by_str", "Total")) == [(1, 1)]
    assert t(surface("find_cell_by_str", "Total\t")) == (1, 1, "  Total ")
    assert rc(surface("find_cells_by_str", "total")) == [(2, 1)]
    assert surface("find_cell_by_str", "TOTAL") is None
    assert surface("find_cell_by_str", "Tota") is None


def test_empty_search_text_finds_empty_and_blank_cells(surface):
    surface.load([(1, 1, ""), (2, 1, "   "), (3, 1, "x"), (4, 1, "\u3000\t")])
    assert rc(surface("find_cells_by_str", "")) == [(1, 1), (2, 1), (4, 1)]
    assert rc(surface("find_cells_by_str", "  ")) == [(1, 1), (2, 1), (4, 1)]
    assert t(surface("find_cell_by_str", "")) == (1, 1, "")


@pytest.mark.parametrize(
    "search, row",
    [
        ("1", 1), ("1.0", None),          # Number 1.0 reads "1"
        ("true", 2), ("True", None), ("TRUE", None),
        ("7", 3), ("007", None),         # Integer parsed from "007"
        ("1000", 4), ("1e3", None),
        ("-0.5", 5), ("-.5", None),
        ("2024-01-02 03:04:05", 6),
    ],
)
def test_values_are_compared_by_their_text_form(surface, search, row):
    surface.load(
        [(1, 1, "1.0"), (2, 1, "TRUE"), (3, 1, "007"), (4, 1, "1e3"), (5, 1, "-.5"), (6, 1, "2024-01-02 03:04:05")]
    )
    found = surface("find_cell_by_str", search)
    assert (found and found.row) == row


# --- coordinates and A1 references -------------------------------------------------


def test_find_value_by_coords(surface):
    surface.load([(1, 1, "x"), (2, 2, ""), (3, 1, "1.50"), (0, 0, "origin")])
    assert surface("find_value_by_coords", 1, 1) == "x"
    assert surface("find_value_by_coords", 2, 2) == ""  # an Empty cell is not a missing one
    assert surface("find_value_by_coords", 3, 1) == "1.5"
    assert surface("find_value_by_coords", 0, 0) == "origin"
    assert surface("find_value_by_coords", 1, 2) is None
    assert surface("find_value_by_coords", 4294967295, 65535) is None


def test_find_cell_by_coords(rsurface):
    rsurface.load([(1, 1, "x"), (2, 3, "y")])
    assert t(rsurface("find_cell_by_coords", 2, 3)) == (2, 3, "y")
    assert rsurface("find_cell_by_coords", 3, 2) is None


def test_repeated_coordinates_in_a_list_first_one_wins():
    cells = [fcell(2, 3, "a"), fcell(1, 1, "other"), fcell(2, 3, "b")]
    assert readable.find_cell_by_coords(2, 3, cells).value == "a"
    assert readable.find_value_by_coords(2, 3, cells) == "a"
    assert readable.find_cell_by_letter("C2", cells).value == "a"
    assert ts(readable.find_cells_range_rows(1, 5, cells)) == [(2, 3, "a"), (1, 1, "other"), (2, 3, "b")]


@pytest.mark.parametrize("ref", ["C3", "c3", "$C$3", "$C3", "C$3", "C3:D9", "C003", "c3 and more"])
def test_find_cell_by_letter(surface, ref):
    surface.load([(1, 1, "a"), (3, 3, "hit"), (3, 4, "b")])
    assert t(surface("find_cell_by_letter", ref)) == (3, 3, "hit")


def test_find_cell_by_letter_without_a_cell_there(surface):
    surface.load([(1, 1, "a"), (0, 1, "zero")])
    assert surface("find_cell_by_letter", "B7") is None
    assert t(surface("find_cell_by_letter", "A0")) == (0, 1, "zero")


@pytest.mark.parametrize("populated", [True, False], ids=["cells", "no-cells"])
@pytest.mark.parametrize("ref", ["12", "ZZ", "AAAA1", "-A1", " C3", "A99999999999", "", "3C"])
def test_reference_without_a_coordinate_raises_value_error(surface, ref, populated):
    surface.load([(1, 1, "a"), (12, 1, "b")] if populated else [])
    with pytest.raises(ValueError) as exc:
        surface("find_cell_by_letter", ref)
    assert ref in str(exc.value)


# --- ranges ------------------------------------------------------------------------

GRID = [(r, c, f"r{r}c{c}") for r in range(1, 5) for c in range(1, 5)]


@pytest.mark.parametrize(
    "name, lo, hi, keep",
    [
        ("find_cells_range_cols", 2, 3, lambda r, c: 2 <= c <= 3),
        ("find_cells_range_cols", 4, 65535, lambda r, c: c == 4),
        ("find_cells_range_cols", 3, 3, lambda r, c: c == 3),
        ("find_cells_range_cols", 5, 2, lambda r, c: False),
        ("find_cells_range_rows", 2, 3, lambda r, c: 2 <= r <= 3),
        ("find_cells_range_rows", 0, 1, lambda r, c: r == 1),
        ("find_cells_range_rows", 4, 4294967295, lambda r, c: r == 4),
        ("find_cells_range_rows", 3, 2, lambda r, c: False),
    ],
)
def test_ranges_include_both_bounds(surface, name, lo, hi, keep):
    surface.load(GRID)
    assert ts(surface(name, lo, hi)) == [s for s in GRID if keep(s[0], s[1])]


# --- values along one column or row ------------------------------------------------


def test_find_values_by_col_rows_and_row_cols(rsurface):
    rsurface.load([(1, 2, "a"), (5, 2, ""), (5, 3, "c"), (9, 2, "b"), (9, 3, "1.0")])
    # search-set order, each cell once, nothing for rows without a cell
    assert rsurface("find_values_by_col_rows", 2, [9, 1, 1, 5, 7]) == ["a", "", "b"]
    assert rsurface("find_values_by_col_rows", 3, (9,)) == ["1"]
    assert rsurface("find_values_by_col_rows", 4, [1, 5, 9]) == []
    assert rsurface("find_values_by_col_rows", 2, []) == []
    assert rsurface("find_values_by_row_cols", 5, (3, 2, 3, 8)) == ["", "c"]
    assert rsurface("find_values_by_row_cols", 9, range(10)) == ["b", "1"]


def test_find_values_rows_and_cols_must_be_sequences_of_numbers(rsurface):
    rsurface.load([(1, 1, "a")])
    with pytest.raises(TypeError, match=r"^argument 'rows': "):
        rsurface("find_values_by_col_rows", 1, "1")
    with pytest.raises(TypeError, match=r"^argument 'cols': "):
        rsurface("find_values_by_row_cols", 1, 1)
    with pytest.raises(OverflowError):
        rsurface("find_values_by_row_cols", 1, [1, 65536])
    with pytest.raises(OverflowError):
        rsurface("find_values_by_col_rows", 1, [-1])


# --- order of results --------------------------------------------------------------


def reference_block_pass(specs, before, after):
    """Emitted (row, col, text) triples of the block pass, in set order."""
    b, a = re.compile(before, re.I), re.compile(after, re.I)
    emitted, is_open = [], False
    for s in specs:
        if not is_open and b.search(s[2]):
            is_open = True
            emitted.append(s)
        elif is_open and a.search(s[2]):
            is_open = False
            emitted.append(s)
    return emitted


def reference_between(specs, before, after):
    marks = [s[0] for s in reference_block_pass(specs, before, after)]
    if not marks:
        return []
    lo, hi = marks[0], (marks[1] if len(marks) > 1 else float("inf"))
    return [s for s in specs if lo <= s[0] <= hi]


def test_results_follow_list_order_or_row_major_order(surface):
    # Inserted out of order: a list keeps its own order, a sheet reports
    # row-major order (rows ascending, then columns).
    specs = [(r, c, f"{'AB'[(r + c) % 2]}{r % 3}") for r in range(1, 40) for c in range(1, 6)]
    random.Random(5).shuffle(specs)
    surface.load(specs)
    order = surface.ordered(specs)

    assert ts(surface("find_cells_by_str", "A1")) == [s for s in order if s[2] == "A1"]
    assert t(surface("find_cell_by_str", "B2")) == next(s for s in order if s[2] == "B2")
    assert ts(surface("find_cells_range_rows", 5, 9)) == [s for s in order if 5 <= s[0] <= 9]
    assert ts(surface("find_cells_range_cols", 2, 3)) == [s for s in order if 2 <= s[1] <= 3]
    assert ts(surface("find_cells_by_regex", "a[01]")) == [s for s in order if s[2] in ("A0", "A1")]
    assert t(surface("find_cell_by_regex", "^b")) == next(s for s in order if s[2][0] == "B")
    assert ts(surface("find_cells_for_cols_by_regex", "0", 20)) == [
        s for s in order if s[0] <= 20 and s[2].endswith("0")
    ]
    assert ts(surface("find_cells_for_rows_by_regex", "^a", 2)) == [
        s for s in order if s[1] <= 2 and s[2][0] == "A"
    ]
    assert ts(surface("find_cells_multi_regex", "^A2$", "^B0$")) == reference_block_pass(order, "^A2$", "^B0$")
    assert ts(surface("find_cells_between_regex", "^A2$", "^B0$")) == reference_between(order, "^A2$", "^B0$")
    if surface.kind != "sheet":
        assert surface("find_values_by_col_rows", 3, list(range(40))) == [s[2] for s in order if s[1] == 3]
        assert surface("find_values_by_row_cols", 7, [5, 1, 3]) == [
            s[2] for s in order if s[0] == 7 and s[1] in (1, 3, 5)
        ]


def test_large_search_set_matches_a_plain_python_computation(surface):
    # 50 000 cells, so that the worker pool splits every scan; the list is
    # shuffled so that list order and row-major order differ.
    specs = [(r, c, f"v{(r * 31 + c * 17) % 101}") for r in range(1, 5001) for c in range(1, 11)]
    random.Random(11).shuffle(specs)
    surface.load(specs)
    order = surface.ordered(specs)

    def where(pred):
        return [s for s in order if pred(s)]

    assert ts(surface("find_cells_by_str", "v5")) == where(lambda s: s[2] == "v5")
    assert t(surface("find_cell_by_str", "v77")) == where(lambda s: s[2] == "v77")[0]
    pattern = "^V1[0-9]$"
    assert ts(surface("find_cells_by_regex", pattern)) == where(lambda s: re.search(pattern, s[2], re.I))
    assert t(surface("find_cell_by_regex", "^v9[0-9]$")) == where(lambda s: re.search("^v9[0-9]$", s[2]))[0]
    assert ts(surface("find_cells_range_rows", 1000, 1200)) == where(lambda s: 1000 <= s[0] <= 1200)
    assert ts(surface("find_cells_range_cols", 3, 4)) == where(lambda s: 3 <= s[1] <= 4)
    assert ts(surface("find_cells_for_cols_by_regex", "7$", 2500)) == where(
        lambda s: s[0] <= 2500 and s[2].endswith("7")
    )
    assert ts(surface("find_cells_for_rows_by_regex", "^v3", 5)) == where(
        lambda s: s[1] <= 5 and s[2].startswith("v3")
    )
    assert ts(surface("find_cells_multi_regex", "^v0$", "^v100$")) == reference_block_pass(order, "^v0$", "^v100$")
    assert ts(surface("find_cells_between_regex", "^v0$", "^v100$")) == reference_between(order, "^v0$", "^v100$")
    assert t(surface("find_cell_by_letter", "J4321")) == where(lambda s: (s[0], s[1]) == (4321, 10))[0]
    if surface.kind != "sheet":
        rows = [4999, 17, 2, 17, 3000]
        assert surface("find_values_by_col_rows", 6, rows) == [s[2] for s in order if s[1] == 6 and s[0] in rows]
        assert t(surface("find_cell_by_coords", 2345, 7)) == where(lambda s: (s[0], s[1]) == (2345, 7))[0]


def test_first_match_is_the_lowest_position_not_any_match(surface):
    # Matches only far into the set, in several chunks; the lowest position
    # must win whichever worker finds a match first.
    n = 50_000
    needles = {41_000, 27_500, 49_999, 33_333}
    specs = [(i + 1, 1, "needle" if i in needles else "hay") for i in range(n)]
    surface.load(specs)
    assert surface("find_cell_by_str", "needle").row == 27_501
    assert surface("find_cell_by_regex", "^NEEDLE$").row == 27_501
    assert [c.row for c in surface("find_cells_by_str", "needle")] == sorted(i + 1 for i in needles)
    assert surface("find_cell_by_str", "missing") is None


def test_first_match_among_repeated_coordinates_in_a_long_list():
    cells = [fcell(i + 1, 1, "x") for i in range(50_000)]
    cells[30_000] = fcell(7, 7, "first")
    cells[45_000] = fcell(7, 7, "second")
    cells[10] = fcell(8, 8, "early")
    assert readable.find_cell_by_coords(7, 7, cells).value == "first"
    assert readable.find_value_by_coords(7, 7, cells) == "first"
    assert readable.find_cell_by_letter("G7", cells).value == "first"
    assert readable.find_values_by_col_rows(7, [7], cells) == ["first", "second"]


def test_sheet_results_are_live_cells(sheet):
    sheet.cell(2, 2, "old")
    found = sheet.find_cell_by_str("old")
    found.value = "new"
    assert sheet.get_value_cell(2, 2) == "new"
    assert sheet.find_cell_by_str("old") is None
    assert sheet.find_cells_by_regex("^new$")[0].value == "new"


def test_empty_search_set_finds_nothing(surface):
    surface.load([])
    assert surface("find_cell_by_str", "") is None
    assert surface("find_cells_by_str", "") == []
    assert surface("find_value_by_coords", 1, 1) is None
    assert surface("find_cell_by_letter", "A1") is None
    assert surface("find_cells_range_rows", 0, 4294967295) == []
    assert surface("find_cells_range_cols", 0, 65535) == []
    assert surface("find_cell_by_regex", "") is None
    assert surface("find_cells_by_regex", "") == []
    assert surface("find_cells_for_cols_by_regex", "", 4294967295) == []
    assert surface("find_cells_for_rows_by_regex", "", 65535) == []
    assert surface("find_cells_multi_regex", "", "") == []
    assert surface("find_cells_between_regex", "", "") == []
    if surface.kind != "sheet":
        assert surface("find_cell_by_coords", 1, 1) is None
        assert surface("find_values_by_col_rows", 1, [1]) == []
        assert surface("find_values_by_row_cols", 1, [1]) == []


# --- regular expressions -----------------------------------------------------------


def test_patterns_are_case_insensitive_unless_switched_off(surface):
    surface.load([(1, 1, "TOTAL"), (2, 1, "total"), (3, 1, "Totalité")])
    assert rc(surface("find_cells_by_regex", "^total$")) == [(1, 1), (2, 1)]
    assert t(surface("find_cell_by_regex", "total")) == (1, 1, "TOTAL")
    assert t(surface("find_cell_by_regex", "(?-i)total")) == (2, 1, "total")
    assert rc(surface("find_cells_by_regex", "(?-i)TOTAL")) == [(1, 1)]
    assert rc(surface("find_cells_by_regex", "TOTALITÉ")) == [(3, 1)]  # Unicode case folding


def test_empty_pattern_matches_every_cell_and_anchors_find_empty_cells(surface):
    surface.load([(1, 1, "x"), (2, 1, ""), (3, 1, " "), (4, 1, "5")])
    assert rc(surface("find_cells_by_regex", "")) == [(1, 1), (2, 1), (3, 1), (4, 1)]
    assert t(surface("find_cell_by_regex", "^$")) == (2, 1, "")
    assert rc(surface("find_cells_by_regex", "^$")) == [(2, 1)]
    # the subject text is not trimmed
    assert rc(surface("find_cells_by_regex", "^ $")) == [(3, 1)]


DIALECT = [
    ("look-ahead", r"foo(?=bar)", ["foobar"], ["foobaz", "barfoo"]),
    ("negative look-ahead", r"^foo(?!bar)", ["foobaz", "foo"], ["foobar"]),
    ("look-behind", r"(?<=\$)\d+", ["$100"], ["100", "$x"]),
    ("negative look-behind", r"(?<!x)y$", ["ay", "y"], ["xy"]),
    ("numbered backreference", r"^(\w)\1$", ["aa", "77"], ["ab"]),
    ("named backreference", r"^(?<w>\w+)-\k<w>$", ["ab-ab"], ["ab-ac"]),
    ("named backreference, P syntax", r"^(?P<w>\w+)=(?P=w)$", ["x=x"], ["x=y"]),
    ("relative backreference", r"^(\w)(\w)\g{-1}\g{-2}$", ["abba"], ["abab"]),
    ("atomic group", r"^(?>a|ab)c$", ["ac"], ["abc"]),
    ("conditional", r"^(<)?\w+(?(1)>)$", ["<a>", "a"], ["<a", "a>"]),
    ("subroutine call by number", r"^(\d\d)-(?1)$", ["12-34"], ["12-3x", "12-"]),
    ("subroutine call by name", r"^(?<d>[a-c]+):(?&d)$", ["ab:cc"], ["ab:cd"]),
    ("recursion", r"^(\((?:[^()]|(?1))*\))$", ["(a(b)c)"], ["(a(b c)", "a(b)"]),
    ("keep-out", r"foo\Kbar", ["foobar"], ["bar", "fooba"]),
    ("continue anchor", r"\Gab", ["abc"], ["cab"]),
    ("word boundary", r"\bcat\b", ["a cat!"], ["concat"]),
    ("lazy repetition", r"^<.+?>$", ["<a><b>"], ["<>"]),
    ("anchors without multi-line", r"^b", ["b"], ["a\nb"]),
    ("multi-line flag", r"(?m)^b$", ["a\nb"], ["ab"]),
    ("end anchor before a final newline", r"total$", ["Total"], ["Total\n", "total\n\n"]),
    ("end anchor with multi-line", r"(?m)total$", ["Total\n", "total\nx"], ["totals"]),
    ("unicode classes", r"^\w+$", ["café", "数字"], ["a-b"]),
    ("non-capturing and alternation", r"^(?:ab|cd)+$", ["abcdab"], ["abc"]),
]


@pytest.mark.parametrize("pattern, yes, no", [d[1:] for d in DIALECT], ids=[d[0] for d in DIALECT])
def test_pattern_dialect(pattern, yes, no):
    texts = yes + no
    cells = [fcell(i + 1, 1, s, "s") for i, s in enumerate(texts)]
    found = [c.value for c in readable.find_cells_by_regex(pattern, cells)]
    assert found == yes


def test_end_anchor_does_not_match_before_a_final_newline(surface):
    surface.load([(1, 1, "Total\n"), (2, 1, "x"), (3, 1, "grand total")])
    assert surface("find_cell_by_regex", "total$").row == 3
    assert rc(surface("find_cells_by_regex", "total$")) == [(3, 1)]
    assert rc(surface("find_cells_for_rows_by_regex", "total$", 5)) == [(3, 1)]
    assert rc(surface("find_cells_multi_regex", "total$", "x$")) == [(3, 1)]


def test_catastrophic_backtracking_skips_the_cell(surface):
    # Without a budget on backtracking this match would run for hours.
    surface.load([(1, 1, "a" * 40 + "b"), (2, 1, "aaa"), (3, 1, "b")])
    assert rc(surface("find_cells_by_regex", "(a+)+$")) == [(2, 1)]
    assert t(surface("find_cell_by_regex", "(a+)+$")) == (2, 1, "aaa")
    assert rc(surface("find_cells_for_cols_by_regex", "(a+)+$", 10)) == [(2, 1)]


PARSE_ERROR = r"Parsing error at position (\d+): "
BAD_PATTERNS = [
    ("a(", r"Parsing error at position 6: Opening parenthesis without closing parenthesis"),
    ("a{2,1}", PARSE_ERROR + r"Invalid repeat syntax"),
    ("*a", PARSE_ERROR + r"Target of repeat operator is invalid"),
    ("a\\", PARSE_ERROR + r"Backslash without following character"),
    ("[a", PARSE_ERROR + r"Invalid character class"),
    ("(?<=a+)b", r"Error compiling regex: Look-behind assertion without constant size"),
    ("(a)\\2", r"Error compiling regex: Invalid back reference to group 2"),
    ("(?(1)a|b)", r"Error compiling regex: Invalid back reference to group 1"),
    ("a\\g2", r"Error compiling regex: Invalid back reference to group 2"),
    ("(?(-1)a)", r"Error compiling regex: Invalid group name in back reference: -1"),
    ("(?-1)", r"Error compiling regex: Subroutine call target not found at position 8: -1"),
]


def regex_calls(bad, good="x"):
    """Every regex search with `bad` in one of its pattern arguments."""
    return [
        ("find_cell_by_regex", (bad,)),
        ("find_cells_by_regex", (bad,)),
        ("find_cells_for_cols_by_regex", (bad, 5)),
        ("find_cells_for_rows_by_regex", (bad, 5)),
        ("find_cells_multi_regex", (bad, good)),
        ("find_cells_multi_regex", (good, bad)),
        ("find_cells_between_regex", (bad, good)),
        ("find_cells_between_regex", (good, bad)),
    ]


@pytest.mark.parametrize("pattern, message", BAD_PATTERNS, ids=[p for p, _ in BAD_PATTERNS])
def test_bad_pattern_raises_runtime_error_with_the_engine_message(surface, pattern, message):
    surface.load([(1, 1, "a"), (2, 1, "x")])
    for name, args in regex_calls(pattern):
        with pytest.raises(RuntimeError) as exc:
            surface(name, *args)
        text = str(exc.value)
        assert re.fullmatch(message, text), (name, text)
        m = re.match(PARSE_ERROR, text)
        if m:
            # the position counts in the text behind the "(?i)" prefix
            assert int(m.group(1)) >= 4, text


def test_bad_pattern_fails_even_without_cells(surface):
    surface.load([])
    for name, args in regex_calls("a("):
        with pytest.raises(RuntimeError, match=r"^Parsing error at position 6: "):
            surface(name, *args)


def test_before_regex_is_compiled_first(surface):
    surface.load([(1, 1, "a")])
    for name in ("find_cells_multi_regex", "find_cells_between_regex"):
        with pytest.raises(RuntimeError, match="Opening parenthesis without closing parenthesis"):
            surface(name, "a(", "[a")
        with pytest.raises(RuntimeError, match="Invalid character class"):
            surface(name, "[a", "a(")


def test_a_bad_list_item_wins_over_a_bad_pattern():
    with pytest.raises(KeyError):
        readable.find_cells_by_regex("a(", [fcell(1, 1, "a"), {"row": 1}])
    with pytest.raises(KeyError):
        readable.find_cells_between_regex("a(", "[a", [{"row": 1}])


BOUNDED_GRID = [(r, c, f"r{r}c{c}") for r in range(0, 4) for c in range(0, 4)]


@pytest.mark.parametrize(
    "name, pattern, stop, keep",
    [
        ("find_cells_for_cols_by_regex", "", 1, lambda r, c: r <= 1),
        ("find_cells_for_cols_by_regex", "", 0, lambda r, c: r == 0),
        ("find_cells_for_cols_by_regex", "C2$", 2, lambda r, c: r <= 2 and c == 2),
        ("find_cells_for_cols_by_regex", "^r3", 2, lambda r, c: False),
        ("find_cells_for_cols_by_regex", "", 4294967295, lambda r, c: True),
        ("find_cells_for_rows_by_regex", "", 1, lambda r, c: c <= 1),
        ("find_cells_for_rows_by_regex", "", 0, lambda r, c: c == 0),
        ("find_cells_for_rows_by_regex", "^R3", 1, lambda r, c: r == 3 and c <= 1),
        ("find_cells_for_rows_by_regex", "c3$", 2, lambda r, c: False),
        ("find_cells_for_rows_by_regex", "", 65535, lambda r, c: True),
    ],
)
def test_bounded_regex_searches_include_the_stop(surface, name, pattern, stop, keep):
    surface.load(BOUNDED_GRID)
    assert ts(surface(name, pattern, stop)) == [s for s in BOUNDED_GRID if keep(s[0], s[1])]


# Block searches: one text per row in column 1, a filler in column 2 so that
# whole rows show in the result of find_cells_between_regex.
BLOCKS = [
    # texts of rows 1.., before, after, rows emitted by the block pass, rows selected
    ("example", ["A", "x", "B", "y", "A", "z", "B"], "^A$", "^B$", [1, 3, 5, 7], (1, 3)),
    ("open last block", ["A", "x", "B", "y", "A", "z"], "^A$", "^B$", [1, 3, 5], (1, 3)),
    ("only a start", ["x", "A", "y", "z"], "^A$", "^B$", [2], (2, 4)),
    ("no start", ["x", "B", "y", "B"], "^A$", "^B$", [], None),
    ("end before start is ignored", ["B", "x", "A", "y", "B", "B"], "^A$", "^B$", [3, 5], (3, 5)),
    ("start inside a block is ignored", ["A", "A", "x", "B"], "^A$", "^B$", [1, 4], (1, 4)),
    ("one pattern for both", ["A", "A", "x", "A"], "^A$", "^A$", [1, 2, 4], (1, 2)),
    ("start and end on adjacent rows", ["x", "A", "B", "y"], "^A$", "^B$", [2, 3], (2, 3)),
]


@pytest.mark.parametrize("texts, before, after, marks, rows", [b[1:] for b in BLOCKS], ids=[b[0] for b in BLOCKS])
def test_block_searches(surface, texts, before, after, marks, rows):
    specs = []
    for i, text in enumerate(texts):
        specs += [(i + 1, 1, text), (i + 1, 2, f"f{i + 1}")]
    surface.load(specs)
    assert rc(surface("find_cells_multi_regex", before, after)) == [(r, 1) for r in marks]
    expected = [] if rows is None else [(s[0], s[1]) for s in specs if rows[0] <= s[0] <= rows[1]]
    assert rc(surface("find_cells_between_regex", before, after)) == expected


def test_block_marks_from_a_list_are_used_as_found():
    # The start lies at row 10, the end comes later in the list but at row 4:
    # no row lies between them.
    cells = [fcell(10, 1, "A"), fcell(5, 1, "x"), fcell(4, 1, "B"), fcell(7, 1, "y"), fcell(12, 1, "z")]
    assert rc(readable.find_cells_multi_regex("^a$", "^b$", cells)) == [(10, 1), (4, 1)]
    assert readable.find_cells_between_regex("^a$", "^b$", cells) == []


# --- what a pattern needs, tested before the matcher runs --------------------------

# Each pattern against cell texts (parsed as `Sheet.cell` parses them) that
# it matches and texts it does not; the pattern's first code unit, minimum
# length and required code unit, and the kinds of values whose text form
# cannot match, must never turn a match away.
NEEDS = [
    ("first letter in either case", r"^item", ["ITEM 1", "item", "Item"], ["an item", "1", "ite"]),
    ("first letter with a case beyond ASCII", r"^k$", ["K", "k", "\u212a"], ["x", "kk"]),
    ("long s", r"^s.$", ["\u017fa", "Sa", "sa"], ["xs"]),
    ("required letter in either case", r"a.c", ["ABC", "xaxc", "a c"], ["ab", "cba"]),
    ("required letter beyond ASCII", r"xé", ["xé", "XÉ"], ["xe", "x"]),
    ("minimum length counts characters", r"^.{3}$", ["äöü", "abc", "数字字"], ["ab", "abcd"]),
    ("first letter anywhere when not anchored", r"b\d", ["ab1", "xxB2"], ["b", "1b"]),
    ("first letters from a set", r"(?:tr|fa)", ["TRUE", "false", "x fa"], ["1", "t"]),
    ("integers by their digits", r"^-?\d+$", ["7", "-12", "007"], ["1.5", "x", "TRUE"]),
    ("decimal point", r"\.5$", ["1.5", "-0.5"], ["15", "5"]),
    ("booleans by their text form", r"^tru", ["TRUE", "true"], ["false", "FALSE"]),
    ("false", r"lse$", ["false", "FALSE"], ["true"]),
    ("texts only: numbers passed over", r"^x\d", ["x1", "X2"], ["1", "-1", "1.5", "TRUE", "2024-01-02 03:04:05", "inf"]),
    ("date-times by their separators", r"\d:\d\d:", ["2024-01-02 03:04:05", "1:23:"], ["12", "1.5"]),
    ("infinity", r"^in", ["inf", "Infinity", "1e400", "in"], ["-inf", "1.5", "nan"]),
    ("minus infinity", r"^-inf$", ["-inf", "-1e400"], ["inf", "-1"]),
    ("not a number", r"nan", ["nan", "NaN", "banana"], ["1", "inf"]),
    ("empty cells", r"^$", [""], ["x", "0", " "]),
    ("may match empty", r"^\d*$", ["", "12"], ["a1"]),
    ("start of a line", r"(?m)^b", ["a\nb", "b"], ["ab"]),
    ("keep-out", r"a\Kb", ["ab", "xab"], ["b", "ba"]),
    ("look-behind", r"(?<=x)ab", ["xab"], ["ab", "xa"]),
]


@pytest.mark.parametrize("pattern, yes, no", [d[1:] for d in NEEDS], ids=[d[0] for d in NEEDS])
def test_pattern_needs_never_turn_a_match_away(surface, pattern, yes, no):
    surface.load([(i + 1, 1, text) for i, text in enumerate(yes + no)])
    want = [(i + 1, 1) for i in range(len(yes))]
    assert rc(surface("find_cells_by_regex", pattern)) == want
    assert rc([surface("find_cell_by_regex", pattern)]) == want[:1]
    # the filters apply to the block searches too
    assert rc(surface("find_cells_multi_regex", pattern, "(*FAIL)")) == want[:1]


def test_sheet_search_order_follows_changes_of_the_cells(sheet):
    for r in range(1, 6):
        for c in (3, 1):
            sheet.cell(r, c, f"x{r}{c}")
    assert rc(sheet.find_cells_by_regex("^x")) == [(r, c) for r in range(1, 6) for c in (1, 3)]
    # new cells take their places in row-major order
    sheet.cell(3, 2, "x32")
    sheet.cell(9, 1, "x91")
    sheet.cell(1, 1, "y")  # a value changed in place
    found = rc(sheet.find_cells_by_regex("^x"))
    assert found == [(1, 3), (2, 1), (2, 3), (3, 1), (3, 2), (3, 3), (4, 1), (4, 3), (5, 1), (5, 3), (9, 1)]
    assert t(sheet.find_cell_by_str("x32")) == (3, 2, "x32")
    # removed rows leave the order, moved cells take their new places
    sheet.delete_rows(2, 2)
    assert ts(sheet.find_cells_by_regex("^x")) == [
        (1, 3, "x13"), (2, 1, "x41"), (2, 3, "x43"), (3, 1, "x51"), (3, 3, "x53"), (7, 1, "x91")]
    assert t(sheet.find_cell_by_str("x91")) == (7, 1, "x91")


@pytest.mark.parametrize("spread", [1, 3, 1_000_003], ids=["dense rows", "rows spread a little", "rows spread over the range"])
def test_large_sheet_search_order_is_row_major_however_the_rows_spread(sheet, spread):
    # 6 000 cells, enough for the order to be built by radix sort; the rows
    # span fewer or more numbers than there are cells
    rng = random.Random(spread)
    coords = {((i // 3) * spread % 4_294_967_000 + 1, rng.randrange(1, 65536)) for i in range(6000)}
    specs = [(r, c, f"x{r}.{c}") for r, c in coords]
    rng.shuffle(specs)
    for r, c, v in specs:
        sheet.cell(r, c, v)
    assert ts(sheet.find_cells_by_regex("^x")) == sorted(specs)
    assert ts(sheet.find_cells_range_rows(0, 4_294_967_295)) == sorted(specs)
