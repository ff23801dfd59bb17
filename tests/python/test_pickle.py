"""Pickling and copying of every class, by value: the copy is a new,
independent record with the same content."""

import copy
import datetime as dt
import math
import pickle
import threading

import pytest

import vellox
from vellox import Book, Cell, Comment, Service, Sheet
from vellox.readable import Finder, ReadableCell, ReadableSheet, create_finder


def filled_sheet(book):
    add = book._add_sheet if isinstance(book, Service) else book.add_sheet
    s = add("Data ✓", "hidden")
    s.cell(1, 1, "Total")
    s.cell(1, 2, "12.5")
    s.cell(1, 3, "7")
    s.cell(1, 4, "false")
    s.cell(2, 1).set_value_number(float("nan"))
    s.cell(2, 2).set_value_number(float("-inf"))
    s.cell(2, 3).set_value_number(-0.0)
    s.cell(2, 4).set_value_datetime(dt.datetime(2024, 3, 5, 14, 30, 0, 250))
    s.cell(2, 5).set_value_datetime(dt.datetime(2024, 3, 5))
    s.cell(2, 5)  # a date-time under the code "s"
    f = s.cell(3, 1, "2")
    f.formula = "=A1*2"
    f.style = "bold"
    f.hidden_value = "secret"
    s.cell(3, 2).set_value_datetime(dt.datetime(1999, 12, 31))
    s.cell(3, 2).formula = "=NOW()"  # a date-time under "f"
    s.add_merge_cells(1, 1, 2, 3)
    s.set_height_row(1, 30)
    s.set_hidden_row(2, True)
    s.set_width_column(4, float("nan"))
    s.set_hidden_column(5, True)
    s.add_comment(1, 1, "Check", "Ann")
    return s


def cell_fields(c):
    fields = [type(c), c.row, c.column, c.value, c.formula, c.style, c.data_type, c.is_formula,
              c.is_value_bool, c.is_value_numeric, c.is_value_integer, c.is_value_datetime, c.is_value_empty]
    if isinstance(c, Cell):
        fields.append(c.hidden_value)
    return fields


def sheet_fields(s):
    fields = [type(s), s.name, s.sheet_state, s.merge_cells, [cell_fields(c) for c in s.cells]]
    if isinstance(s, Sheet):
        fields += [[(c.row, c.column, c.author, c.text) for c in s.comments],
                   [(s.get_height_by_row(r), s.get_hidden_by_row(r)) for r in range(4)],
                   [(repr(s.get_width_by_column(c)), s.get_hidden_by_column(c)) for c in range(7)]]
    return fields


def book_of(sheet):
    """The document of a one-sheet book holding a copy of `sheet`, under its name."""
    b = Book()
    b.copy_sheet(sheet).name = sheet.name
    return b.to_json()


def foreign_sheets():
    return [
        {"name": "Raw", "sheet_state": "visible", "merge_cells": [[1, 2, 3, 4]],
         "cells": [
             {"row": 1, "column": 1, "value": "abc", "formula": None, "data_type": "zz", "style_id": "7"},
             {"row": 1, "column": 2, "value": "1.5", "formula": "=X", "data_type": "f", "style_id": None},
             {"row": 2, "column": 1, "value": None, "formula": None, "data_type": "n", "style_id": None},
             {"row": 2, "column": 2, "value": "2024-01-01 10:00:00", "formula": None, "data_type": "d",
              "style_id": None},
             {"row": 2, "column": 3, "value": "not a date", "formula": None, "data_type": "d", "style_id": None},
             {"row": 3, "column": 1, "value": "", "formula": None, "data_type": "s", "style_id": None},
         ]},
        {"name": "Other", "sheet_state": "veryHidden", "merge_cells": [], "cells": []},
    ]


class Report(Service):
    """A report service at module level, so that pickle finds its class."""

    def summary_0(self, sheets, /, **kwargs):
        return len(sheets)


class Connected(Service):
    """Holds a connection that cannot be pickled: passes its DSN instead
    and reconnects when restored."""

    def __new__(cls, dsn):
        obj = super().__new__(cls, threading.Lock())  # stands for a live connection
        obj.dsn = dsn
        return obj

    def __getnewargs__(self):
        return (self.dsn,)

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.restored = True


def make_book():
    b = Book()
    filled_sheet(b)
    b.add_sheet("Empty")
    return b


def make_report():
    r = Report({"dsn": "db://x"})
    filled_sheet(r)
    r.title = "monthly"
    return r


# (name, factory, fields of an object of the class)
CASES = [
    ("Book", make_book, lambda b: [type(b), b.to_json(), [sheet_fields(s) for s in b.sheets]]),
    ("Sheet", lambda: filled_sheet(Book()), lambda s: [sheet_fields(s), book_of(s)]),
    ("Cell formula", lambda: filled_sheet(Book()).cell(3, 1), cell_fields),
    ("Cell nan", lambda: filled_sheet(Book()).cell(2, 1), lambda c: cell_fields(c)[:3] + [c.is_value_numeric]),
    ("Cell -inf", lambda: filled_sheet(Book()).cell(2, 2), cell_fields),
    ("Cell -0.0", lambda: filled_sheet(Book()).cell(2, 3), cell_fields),
    ("Cell date-time", lambda: filled_sheet(Book()).cell(2, 4), cell_fields),
    ("Cell date-time under s", lambda: filled_sheet(Book()).cell(2, 5), cell_fields),
    ("Cell date-time under f", lambda: filled_sheet(Book()).cell(3, 2), cell_fields),
    ("Comment", lambda: filled_sheet(Book()).comments[0], lambda c: [type(c), c.row, c.column, c.author, c.text]),
    ("Service", make_report, lambda r: [type(r), r._conn_db, r.title, r.to_json(), repr(r)]),
    ("Finder", lambda: create_finder(foreign_sheets()), lambda f: [type(f), [sheet_fields(s) for s in f.sheets]]),
    ("ReadableSheet", lambda: create_finder(foreign_sheets()).sheets[0], sheet_fields),
] + [
    (f"ReadableCell {i}", (lambda i=i: create_finder(foreign_sheets()).sheets[0].cells[i]), cell_fields)
    for i in range(6)
]

COPIERS = {f"pickle protocol {p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, protocol=p)))
           for p in range(2, pickle.HIGHEST_PROTOCOL + 1)}
COPIERS.update({"copy.copy": copy.copy, "copy.deepcopy": copy.deepcopy})


@pytest.mark.parametrize("copier", COPIERS.values(), ids=COPIERS.keys())
@pytest.mark.parametrize("make, fields", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_every_class_round_trips_by_value(make, fields, copier):
    original = make()
    before = fields(original)
    twin = copier(original)
    assert twin is not original
    assert fields(twin) == before
    assert fields(original) == before


def test_nan_cell_keeps_its_kind():
    # the document writes it null; the pickle keeps the number
    c = pickle.loads(pickle.dumps(filled_sheet(Book()).get_cells_by_range(2, 2, 1, 1)[0]))
    assert c.value == "NaN" and c.is_value_numeric and c.data_type == "n"


def test_copies_are_independent():
    b = make_book()
    text = b.to_json()
    twin = pickle.loads(pickle.dumps(b))
    twin.sheets[0].cell(1, 1).value = "changed"
    twin.sheets[0].comments[0].author = "Bob"
    twin.sheets[0].set_height_row(1, 99)
    twin.add_sheet("new")
    assert b.to_json() == text

    s = filled_sheet(Book())
    c = s.cell(1, 1)
    cc = copy.copy(c)
    cc.value = "other"
    assert c.value == "Total" and s.get_value_cell(1, 1) == "Total"

    com = s.comments[0]
    copy.deepcopy(com).text = "other"
    assert s.comments[0].text == "Check"


def test_a_sheet_or_cell_pickled_alone_belongs_to_nothing():
    book = Book()
    s = filled_sheet(book)
    twin = pickle.loads(pickle.dumps(s))
    twin.cell(9, 9, "only in the copy")
    assert s.get_value_cell(9, 9) == ""
    assert len(book.sheets) == 1
    # it can join a book like any sheet
    other = Book()
    other.copy_sheet(twin)
    assert other.sheets[0].get_value_cell(9, 9) == "only in the copy"

    cell = pickle.loads(pickle.dumps(s.cell(3, 1)))
    cell.value = "x"
    assert s.cell(3, 1).formula == "=A1*2"


def test_cells_shared_and_renumbered_through_another_sheet_survive():
    # copy_sheet shares cell records; delete_rows in one sheet renumbers the
    # shared records while the other sheet keeps them under their old keys
    book = Book()
    a = book.add_sheet("A")
    for r in range(1, 5):
        a.cell(r, 1, str(r))
    b = book.copy_sheet(a)
    a.delete_rows(1, 1)
    text = book.to_json()
    twin = pickle.loads(pickle.dumps(book))
    assert twin.to_json() == text
    tb = twin.sheets[1]
    assert [(c.row, c.value) for c in tb.cells] == [(c.row, c.value) for c in b.cells]
    assert tb.get_value_cell(2, 1) == b.get_value_cell(2, 1) == "2"
    # the public document cannot say where such a sheet files its cells
    with pytest.raises(ValueError, match="a second cell at row 1, column 1"):
        vellox.load_document(text)


def test_service_subclass_pickles_by_its_own_class():
    r = make_report()
    twin = pickle.loads(pickle.dumps(r))
    assert type(twin) is Report
    assert twin.summary_0([1, 2]) == 2
    assert twin._conn_db == {"dsn": "db://x"} and twin._conn_db is not r._conn_db
    assert twin.title == "monthly"
    assert repr(twin) == "Report, sheets: 1"


def test_service_conn_db_is_shared_by_copy_and_copied_by_deepcopy():
    r = make_report()
    assert copy.copy(r)._conn_db is r._conn_db
    deep = copy.deepcopy(r)
    assert deep._conn_db == r._conn_db and deep._conn_db is not r._conn_db


def test_service_with_a_live_connection():
    # conn_db goes with the pickle when it can be pickled; a lock cannot
    with pytest.raises(TypeError, match="lock"):
        pickle.dumps(Service(threading.Lock()))
    # a class that holds one says what to pass instead
    c = Connected("db://y")
    c._add_sheet("S").cell(1, 1, "v")
    twin = pickle.loads(pickle.dumps(c))
    assert type(twin) is Connected
    assert twin.dsn == "db://y" and twin.restored
    assert type(twin._conn_db) is type(c._conn_db) and twin._conn_db is not c._conn_db
    assert twin.to_json() == c.to_json()


class Keyworded(Service):
    """Passes keyword arguments to __new__, as __getnewargs_ex__ says."""

    def __new__(cls, conn_db, *, region):
        obj = super().__new__(cls, conn_db)
        obj.region = region
        return obj

    def __getnewargs_ex__(self):
        return (self._conn_db,), {"region": self.region}


def test_service_getnewargs_ex_is_honoured():
    k = Keyworded("dsn", region="North")
    twin = copy.deepcopy(k)
    assert type(twin) is Keyworded and (twin._conn_db, twin.region) == ("dsn", "North")
    twin = pickle.loads(pickle.dumps(k))
    assert (twin._conn_db, twin.region) == ("dsn", "North")


def test_base_service_round_trips():
    s = Service(None)
    s._add_sheet("A")
    twin = pickle.loads(pickle.dumps(s))
    assert type(twin) is Service and twin._conn_db is None and twin.to_json() == s.to_json()


@pytest.mark.parametrize("kind, data", [
    ("Book", b"{"), ("Book", b'{"sheets":[{}]}'), ("Sheet", b'{"sheets":[]}'), ("Cell", b'{"row":1}'),
    ("Comment", b"[]"), ("Nothing", b"{}"),
])
def test_a_damaged_pickle_raises_value_error(kind, data):
    with pytest.raises(ValueError):
        vellox._vellox._pickle_load(kind, data)
