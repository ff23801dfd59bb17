"""Every public callable of vellox as one table, for the tests that must reach
all of them (reference leaks, hostile arguments).

An `Entry` says how to call one callable with valid arguments on a `World`,
a small set of objects of every class, and gives the kind of each parameter,
so that a test can replace one argument at a time by a value of its choice.
`public_keys()` lists what the module really exposes, so that a callable added
later without an entry here makes the tests fail instead of going untested.
"""
import datetime
import json
import types
from dataclasses import dataclass, field
from typing import Any, Callable

import vellox
import vellox._vellox as _vellox
from vellox import Book, Cell, Comment, Service, Sheet, readable
from vellox.readable import Finder, ReadableCell, ReadableSheet

# Parameter kinds, as the binding layer converts them.
ROW = "row"            # unsigned 32-bit, through __index__
COL = "col"            # unsigned 16-bit, through __index__
I32 = "i32"            # signed 32-bit
FLOAT = "float"        # through __float__ (or __index__)
FLAG = "flag"          # bool only
TEXT = "text"          # str only
PATTERN = "pattern"    # str, compiled as a regular expression
LETTER = "letter"      # str, parsed as an A1 reference
OPT_TEXT = "opt_text"  # None or str
OPT_ROW = "opt_row"
OPT_COL = "opt_col"
DATETIME = "datetime"  # naive datetime.datetime
SEQ_ROW = "seq_row"    # sequence (not str) of rows
SEQ_COL = "seq_col"
SEQ_TEXT = "seq_text"
CELLS = "cells"        # list of foreign cells or ReadableCell objects
SHEETS = "sheets"      # list of foreign sheets
SHEET = "sheet"        # a Sheet object
LIST = "list"          # any list (its items are not read)
ANY = "any"            # any object at all

CLASSES = {
    "Service": Service, "Book": Book, "Sheet": Sheet, "Cell": Cell, "Comment": Comment,
    "Finder": Finder, "ReadableSheet": ReadableSheet, "ReadableCell": ReadableCell,
}
# World attribute that holds the receiver of each class's members.
RECEIVERS = {
    "Service": "service", "Book": "book", "Sheet": "sheet", "Cell": "cell", "Comment": "comment",
    "Finder": "finder", "ReadableSheet": "rsheet", "ReadableCell": "rcell",
}
SETTABLE = {"Sheet.name", "Cell.value", "Cell.formula", "Cell.style", "Cell.hidden_value",
            "Comment.author", "Comment.text"}


# --- the objects the calls work on ----------------------------------------------

class ForeignCell:
    """A cell of another spreadsheet library: plain attributes."""

    def __init__(self, row, column, value, formula=None, data_type="s", style_id=None):
        self.row, self.column, self.value = row, column, value
        self.formula, self.data_type, self.style_id = formula, data_type, style_id


class ForeignSheet:
    def __init__(self, name, cells, merge_cells=(), sheet_state="visible"):
        self.name, self.cells, self.sheet_state = name, cells, sheet_state
        self.merge_cells = list(merge_cells)


class Conn:
    """Stands for a database connection: never used by the module."""


# A block of texts: A starts a block, B ends it; numbers, booleans, dates and
# padded texts for the text and value searches.
GRID = [
    ["A", "12.5", "Total"],
    ["x", "3", "  Total "],
    ["B", "true", ""],
    ["y", "2024-01-02 03:04:05", "-7"],
    ["A", "1e3", "Ünïcode ß", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"],
    ["z", "nan", "tab\there"],
    ["B", "FALSE", "\"quoted\" \\"],
]


def foreign_cells():
    cells = []
    for r, texts in enumerate(GRID, 1):
        for c, text in enumerate(texts, 1):
            if (r + c) % 2:
                cells.append(ForeignCell(r, c, text, data_type="n" if c == 2 else "s"))
            else:
                cells.append({"row": r, "column": c, "value": text, "formula": None,
                              "data_type": "s", "style_id": "st%d" % c})
    cells.append(ForeignCell(8, 1, 2.5, formula="=A1", data_type="f", style_id="x"))
    return cells


class World:
    """One object of every class, filled with a little of everything."""

    def __init__(self):
        self.book = Book()
        self.sheet = self.book.add_sheet("Data")
        for r, texts in enumerate(GRID, 1):
            for c, text in enumerate(texts, 1):
                self.sheet.cell(r, c, text)
        self.cell = self.sheet.cell(2, 4, "42")
        self.cell.formula = "=B2*2"
        self.cell.style = "bold"
        self.cell.hidden_value = "h"
        self.sheet.cell(3, 4).set_value_datetime(datetime.datetime(2024, 5, 6, 7, 8, 9, 250000))
        self.sheet.cell(4, 4).set_value_bool(False)
        self.sheet.add_comment(1, 1, "note", "ann")
        self.comment = self.sheet.comments[0]
        self.sheet.add_merge_cells(1, 1, 1, 2)
        self.sheet.set_height_row(1, 30.0)
        self.sheet.set_hidden_row(2, True)
        self.sheet.set_width_column(2, 12.5)
        self.sheet.set_hidden_column(3, True)
        self.other = self.book.add_sheet("Other", "hidden")
        self.other.cell(1, 1, "o")
        self.conn = Conn()
        self.service = Service(self.conn)
        self.service._add_sheet("Svc").cell(1, 1, "s")
        self.foreign_cells = foreign_cells()
        self.foreign_sheets = [
            ForeignSheet("Data", foreign_cells(), merge_cells=[[1, 1, 1, 2]]),
            ForeignSheet("Summary", [ForeignCell(1, 1, "sum")], sheet_state="hidden"),
            {"name": "Dict", "sheet_state": "visible", "merge_cells": [],
             "cells": [{"row": 1, "column": 1, "value": 1, "formula": None, "data_type": "n",
                        "style_id": None}]},
        ]
        self.finder = Finder(self.foreign_sheets)
        self.rsheet = self.finder.sheets[0]
        self.rcells = self.rsheet.cells
        self.rcell = self.rcells[0]

    def cells_arg(self):
        """A `cells` list mixing foreign cells and ReadableCell objects."""
        return list(self.foreign_cells) + list(self.rcells)

    def fresh(self, owner):
        """A new receiver for calls that add to their receiver's records."""
        if owner == "book":
            return Book()
        if owner == "service":
            return Service(self.conn)
        if owner == "sheet":
            return Book().add_sheet("Fresh")
        raise AssertionError(owner)

    def handles(self):
        return [self.book, self.sheet, self.other, self.cell, self.comment, self.service,
                self.finder, self.rsheet, self.rcell]

    def snapshot(self):
        """Everything the records hold, in a form that compares with ==."""
        def readable_sheet(s):
            return (s.name, s.sheet_state, s.merge_cells, s.max_row, s.max_column,
                    [readable_cell(c) for c in s.cells])

        def readable_cell(c):
            return (c.row, c.column, c.value, c.formula, c.style, c.data_type)

        return (
            self.book.to_json(),
            self.service.to_json(),
            [readable_sheet(s) for s in self.finder.sheets],
            [readable_cell(c) for c in self.rcells],
            repr(self.finder),
        )

    def read_all(self):
        """Reads through every handle: what a callback that only looks does."""
        json.loads(self.book.to_json())
        for s in self.book.sheets:
            for c in s.cells:
                c.value, c.formula, c.style
            s.merge_cells, s.comments, s.max_row
        self.cell.value, self.cell.hidden_value, self.comment.text, self.comment.coordinate
        self.sheet.find_cells_by_regex("a")
        self.service.to_json()
        self.service._conn_db
        self.finder.find_sheet_by_name("Data")
        self.rsheet.find_cells_by_str("A")
        readable.find_cells_by_str("A", self.cells_arg())
        self.rcell.value
        for h in self.handles():
            repr(h)

    def write_all(self, tag="cb"):
        """Changes the records through the handles: what a meddling callback does."""
        self.sheet.cell(50, 5, tag)
        self.cell.value = tag
        self.comment.author = tag
        self.sheet.delete_rows(40, 1)
        self.sheet.set_height_row(9, 11.0)
        self.book.add_sheet(tag)
        self.service._add_sheet(tag)
        self.foreign_cells.append(ForeignCell(60, 1, tag))


def check_invariants(world):
    """What must hold after any call, whatever it did: every document parses,
    no sheet lists two cells at one coordinate, every handle still reads."""
    for owner in (world.book, world.service):
        doc = json.loads(owner.to_json())
        for sheet in doc["sheets"]:
            coords = [(c["row"], c["column"]) for c in sheet["cells"]]
            assert len(coords) == len(set(coords)), f"{sheet['name']}: a coordinate twice"
        assert owner.to_dict() == doc
    for h in world.handles():
        repr(h)
    world.cell.value, world.comment.text, world.rcell.value
    for s in world.finder.sheets:
        s.cells


# --- the table ------------------------------------------------------------------

@dataclass(frozen=True)
class Param:
    name: str
    kind: str
    valid: Any  # a value, or a function of the World giving one
    optional: bool = False  # may be left out

    def value(self, world):
        return self.valid(world) if callable(self.valid) else self.valid


@dataclass(frozen=True)
class Entry:
    key: str              # "Sheet.cell", "Cell.value=", "readable.find_cell_by_str", "Book()"
    kind: str             # function, constructor, method, getter, setter, repr
    owner: str = ""       # class name of the receiver
    member: str = ""
    params: tuple = ()
    target: Callable = None   # the function or class, for functions and constructors
    grows: bool = False   # a successful call adds to its receiver: use a fresh one each time
    kwargs: bool = False  # collects **kwargs
    raises: type = None   # the exception that even a valid call raises

    @property
    def cls(self):
        return CLASSES.get(self.owner)

    def receiver(self, world):
        attr = RECEIVERS[self.owner]
        return world.fresh(attr) if self.grows else getattr(world, attr)

    def valid_args(self, world):
        return [p.value(world) for p in self.params]

    def invoke(self, world, args=None, kwargs=None, receiver=None):
        args = self.valid_args(world) if args is None else list(args)
        kwargs = kwargs or {}
        if self.kind in ("function", "constructor"):
            return self.target(*args, **kwargs)
        obj = self.receiver(world) if receiver is None else receiver
        if self.kind == "method":
            return getattr(obj, self.member)(*args, **kwargs)
        if self.kind == "getter":
            return getattr(obj, self.member)
        if self.kind == "setter":
            setattr(obj, self.member, args[0])
            return None
        if self.kind == "repr":
            return repr(obj)
        raise AssertionError(self.kind)

    def invoke_unbound(self, obj, args):
        """The member called through its class, with `obj` as the receiver."""
        desc = self.cls.__dict__[self.member]
        if self.kind == "method":
            return desc(obj, *args)
        if self.kind == "getter":
            return desc.__get__(obj, type(obj))
        if self.kind == "setter":
            return desc.__set__(obj, args[0])
        if self.kind == "repr":
            return desc(obj)
        raise AssertionError(self.kind)


P = Param

# The cell searches: parameters before `cells`, and on which sheet classes
# they are methods.
SEARCHES = {
    "find_cell_by_str": ([P("value", TEXT, "Total")], True),
    "find_cells_by_str": ([P("value", TEXT, "A")], True),
    "find_cell_by_coords": ([P("row", ROW, 2), P("col", COL, 1)], False),
    "find_value_by_coords": ([P("row", ROW, 2), P("col", COL, 1)], True),
    "find_cell_by_letter": ([P("letter", LETTER, "b3")], True),
    "find_cells_range_cols": ([P("start_col", COL, 1), P("end_col", COL, 2)], True),
    "find_cells_range_rows": ([P("start_row", ROW, 2), P("end_row", ROW, 5)], True),
    "find_values_by_col_rows": ([P("col", COL, 1), P("rows", SEQ_ROW, lambda w: [3, 1, 3])], False),
    "find_values_by_row_cols": ([P("row", ROW, 1), P("cols", SEQ_COL, lambda w: (2, 1))], False),
    "find_cell_by_regex": ([P("regex", PATTERN, "^t.t")], True),
    "find_cells_by_regex": ([P("regex", PATTERN, "[a-c]")], True),
    "find_cells_for_rows_by_regex": ([P("regex", PATTERN, "."), P("col_stop", COL, 2)], True),
    "find_cells_for_cols_by_regex": ([P("regex", PATTERN, "."), P("row_stop", ROW, 3)], True),
    "find_cells_multi_regex": ([P("before_regex", PATTERN, "^a$"), P("after_regex", PATTERN, "^b$")], True),
    "find_cells_between_regex": ([P("before_regex", PATTERN, "^a$"), P("after_regex", PATTERN, "^b$")], True),
}

CELLS_PARAM = P("cells", CELLS, World.cells_arg)
SHEETS_PARAM = P("sheets", SHEETS, lambda w: list(w.foreign_sheets))

GETTERS = {
    "Service": ["_conn_db", "_sheets"],
    "Book": ["sheets"],
    "Sheet": ["name", "cells", "max_row", "max_column", "sheet_state", "merge_cells", "comments"],
    "Cell": ["row", "column", "letter", "data_type", "is_formula", "is_value_bool", "is_value_numeric",
             "is_value_integer", "is_value_datetime", "is_value_empty", "value", "formula", "style",
             "hidden_value"],
    "Comment": ["author", "text", "coordinate", "row", "column"],
    "Finder": ["sheets"],
    "ReadableSheet": ["name", "sheet_state", "max_row", "max_column", "cells", "merge_cells"],
    "ReadableCell": ["row", "column", "letter", "data_type", "is_formula", "is_value_bool",
                     "is_value_numeric", "is_value_integer", "is_value_datetime", "is_value_empty",
                     "value", "formula", "style"],
}

SETTER_VALUES = {
    "Sheet.name": "Renamed", "Cell.value": "17", "Cell.formula": "=A1", "Cell.style": "italic",
    "Cell.hidden_value": "secret", "Comment.author": "bob", "Comment.text": "changed",
}

ROW_BOUNDS = [P("start_row", OPT_ROW, 1, True), P("end_row", OPT_ROW, 6, True),
              P("start_col", OPT_COL, 1, True), P("end_col", OPT_COL, 3, True)]


def _workbook_methods(owner, prefix):
    m = lambda name, params, **kw: Entry(f"{owner}.{prefix}{name}", "method", owner, prefix + name,
                                        tuple(params), **kw)
    return [
        m("add_sheet", [P("name", TEXT, "New"), P("sheet_state", TEXT, "hidden", True)], grows=True),
        m("copy_sheet", [P("sheet", SHEET, lambda w: w.sheet)], grows=True),
        m("get_sheet_index", [P("idx", I32, 1)]),
        m("get_sheet_name", [P("name", TEXT, "Other")]),
    ]


def entries():
    out = [
        Entry("version", "function", target=_vellox.version),
        Entry("column_number_to_letter", "function", params=(P("col", COL, 16384),),
              target=_vellox.column_number_to_letter),
        Entry("get_letter_coordinate", "function", params=(P("row", ROW, 10), P("col", COL, 28)),
              target=_vellox.get_letter_coordinate),
        Entry("readable.create_finder", "function", params=(SHEETS_PARAM,), target=readable.create_finder),
        Entry("Book()", "constructor", target=Book),
        Entry("Service()", "constructor", params=(P("conn_db", ANY, lambda w: w.conn),), target=Service),
        Entry("Finder()", "constructor", params=(SHEETS_PARAM,), target=Finder),
    ]
    for name, (params, _) in SEARCHES.items():
        out.append(Entry(f"readable.{name}", "function", params=tuple(params) + (CELLS_PARAM,),
                         target=getattr(readable, name)))
        for owner in ("Sheet", "ReadableSheet"):
            if owner == "ReadableSheet" or SEARCHES[name][1]:
                out.append(Entry(f"{owner}.{name}", "method", owner, name, tuple(params)))

    out += _workbook_methods("Book", "")
    out += _workbook_methods("Service", "_")
    for owner in ("Book", "Service"):
        out += [Entry(f"{owner}.to_json", "method", owner, "to_json"),
                Entry(f"{owner}.to_dict", "method", owner, "to_dict")]
    out += [
        Entry("Service.summary_0", "method", "Service", "summary_0", (P("sheets", LIST, lambda w: []),),
              kwargs=True, raises=NotImplementedError),
        Entry("Service._fmt_0", "method", "Service", "_fmt_0", kwargs=True, raises=NotImplementedError),
    ]

    s = lambda name, *params, **kw: Entry(f"Sheet.{name}", "method", "Sheet", name, tuple(params), **kw)
    out += [
        s("cell", P("row", ROW, 3), P("col", COL, 5), P("value", OPT_TEXT, "7", True)),
        s("get_value_cell", P("row", ROW, 1), P("col", COL, 2)),
        s("set_sheet_state", P("state", TEXT, "veryHidden")),
        s("add_merge_cells", P("start_row", ROW, 2), P("end_row", ROW, 3), P("start_col", COL, 1),
          P("end_col", COL, 2), grows=True),
        s("add_comment", P("row", ROW, 2), P("col", COL, 2), P("text", TEXT, "t"), P("author", TEXT, "a"),
          grows=True),
        s("set_height_row", P("row_num", ROW, 3), P("val", FLOAT, 15.5)),
        s("set_hidden_row", P("row_num", ROW, 3), P("val", FLAG, True)),
        s("set_width_column", P("col_num", COL, 3), P("val", FLOAT, 9.0)),
        s("set_hidden_column", P("col_num", COL, 4), P("val", FLAG, False)),
        s("get_height_by_row", P("row_num", ROW, 1)),
        s("get_hidden_by_row", P("row_num", ROW, 2)),
        s("get_width_by_column", P("col_num", COL, 2)),
        s("get_hidden_by_column", P("col_num", COL, 3)),
        s("delete_rows", P("idx", ROW, 6), P("amount", ROW, 1)),
        s("delete_cols", P("idx", COL, 5), P("amount", COL, 1)),
    ]
    for owner in ("Sheet", "ReadableSheet"):
        out.append(Entry(f"{owner}.get_cells_by_range", "method", owner, "get_cells_by_range", tuple(ROW_BOUNDS)))
    out.append(Entry("ReadableSheet.get_value_cell", "method", "ReadableSheet", "get_value_cell",
                     (P("row", ROW, 1), P("col", COL, 3))))

    c = lambda name, param: Entry(f"Cell.{name}", "method", "Cell", name, (param,))
    out += [
        c("set_value_number", P("value", FLOAT, 2.5)),
        c("set_value_integer", P("value", I32, -12)),
        c("set_value_bool", P("value", FLAG, True)),
        c("set_value_datetime", P("value", DATETIME, datetime.datetime(2023, 12, 31, 23, 59, 59, 999999))),
        Entry("Finder.get_sheet_index", "method", "Finder", "get_sheet_index", (P("idx", I32, 2),)),
        Entry("Finder.find_sheet_by_name", "method", "Finder", "find_sheet_by_name",
              (P("name", TEXT, "Summary"),)),
        Entry("Finder.find_sheet_by_regex", "method", "Finder", "find_sheet_by_regex",
              (P("pattern", PATTERN, "(?i)^d"),)),
        Entry("Finder.get_sheets_with_names", "method", "Finder", "get_sheets_with_names",
              (P("name_list", SEQ_TEXT, lambda w: ["Dict", "Data", "Dict"]),)),
        Entry("Finder.get_sheets_without_names", "method", "Finder", "get_sheets_without_names",
              (P("name_list", SEQ_TEXT, lambda w: ("Data",)),)),
    ]
    for owner, names in GETTERS.items():
        for name in names:
            out.append(Entry(f"{owner}.{name}", "getter", owner, name))
    for key, value in SETTER_VALUES.items():
        owner, name = key.split(".")
        out.append(Entry(key + "=", "setter", owner, name, (P(name if owner != "Comment" else "val", TEXT, value),)))
    for owner, cls in CLASSES.items():
        if "__repr__" in cls.__dict__:
            out.append(Entry(f"{owner}.__repr__", "repr", owner, "__repr__"))
    return out


def public_keys():
    """The keys of every public callable the module exposes, found by
    looking at the module, the submodule and the classes."""
    keys = set()
    for name in _vellox.__all__:
        obj = getattr(_vellox, name)
        if isinstance(obj, types.BuiltinFunctionType):
            keys.add(name)
    for name in readable.__all__:
        obj = getattr(readable, name)
        if isinstance(obj, types.BuiltinFunctionType):
            keys.add(f"readable.{name}")
    for owner, cls in CLASSES.items():
        if "__new__" in cls.__dict__:
            keys.add(f"{owner}()")
        for name, desc in cls.__dict__.items():
            if name == "__repr__":
                keys.add(f"{owner}.__repr__")
            elif name.startswith("__"):
                continue
            elif type(desc).__name__ == "method_descriptor":
                keys.add(f"{owner}.{name}")
            elif type(desc).__name__ == "getset_descriptor":
                keys.add(f"{owner}.{name}")
                if f"{owner}.{name}" in SETTABLE:
                    keys.add(f"{owner}.{name}=")
    return keys
