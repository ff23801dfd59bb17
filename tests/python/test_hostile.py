"""Hostile input: every public callable called with wrong types, None, huge
and negative integers, floats, lone surrogates, objects whose __index__,
__float__, __str__, __bool__ or __getattr__ raise or call back into the same
objects, foreign cells and sheets that meddle with the lists being read, and
finalisers that run in the middle of a call. Each call must end in a Python
exception (or, for values its parameter accepts, in a result), never in a
crash, a hang or the internal-failure exception; a call that raised leaves
the records as they were (or as the callback left them).

The cases of each class run in a child process, so that a crash or a hang
fails the test with the name of the case instead of taking the test run
down; the child is started again after such a case, skipping it, so that one
run reports every case that crashes or hangs. Run this file directly with a
group name (see GROUPS) to run one group in the foreground."""
import datetime
import faulthandler
import gc
import json
import math
import operator
import os
import subprocess
import sys

import pytest

import surface
from surface import (ANY, CELLS, COL, DATETIME, FLAG, FLOAT, I32, LETTER, LIST, OPT_COL, OPT_ROW,
                     OPT_TEXT, PATTERN, ROW, SEQ_COL, SEQ_ROW, SEQ_TEXT, SHEET, SHEETS, TEXT,
                     ForeignCell, ForeignSheet, World, check_invariants)

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_TIMEOUT = 120    # seconds one run of a group may take before it counts as a hang
GROUP_TIMEOUT = 900  # seconds for a whole group, crashes and restarts included
MAX_RESTARTS = 40
HARNESS_ERROR = 3    # exit status of a child whose own code failed

INT_KINDS = {ROW: (0, 2**32 - 1), COL: (0, 65535), I32: (-2**31, 2**31 - 1),
             OPT_ROW: (0, 2**32 - 1), OPT_COL: (0, 65535)}
TEXT_KINDS = {TEXT, PATTERN, LETTER, OPT_TEXT}
SEQ_ELEMENT = {SEQ_ROW: ROW, SEQ_COL: COL, SEQ_TEXT: TEXT}


class Stop(BaseException):
    """Raised by callbacks: not an Exception, so it must come out unchanged."""


# --- objects that misbehave on their own ------------------------------------------

class RaisingIndex:
    def __index__(self):
        raise ValueError("__index__")


class IndexReturnsFloat:
    def __index__(self):
        return 1.5


class IndexHuge:
    def __index__(self):
        return 2**100


class RaisingFloat:
    def __float__(self):
        raise ValueError("__float__")


class FloatReturnsStr:
    def __float__(self):
        return "1.0"


class RaisingStr:
    def __str__(self):
        raise ValueError("__str__")

    __repr__ = __str__


class RaisingBool:
    def __bool__(self):
        raise ValueError("__bool__")


class RaisingGetattr:
    def __getattr__(self, name):
        raise ValueError("__getattr__ " + name)


class RaisingGetattribute:
    def __getattribute__(self, name):
        raise Stop("__getattribute__")


class StrSub(str):
    def __str__(self):
        raise ValueError("str subclass __str__")


class IntSub(int):
    def __index__(self):
        raise ValueError("int subclass __index__")


class FloatSub(float):
    def __float__(self):
        raise ValueError("float subclass __float__")


class ListSub(list):
    def __iter__(self):
        raise ValueError("list subclass __iter__")

    def __len__(self):
        raise ValueError("list subclass __len__")


class DictSub(dict):
    def __getitem__(self, key):
        raise ValueError("dict subclass __getitem__")


class HugeLen:
    """A sequence that claims more items than any memory holds."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i < 2:
            return 1
        raise IndexError(i)


class RaisingSeq:
    def __len__(self):
        raise ValueError("__len__")

    def __getitem__(self, i):
        raise ValueError("__getitem__")


class LenRaises:
    """Its length fails, its items do not: a length is only a hint."""

    def __len__(self):
        raise ValueError("__len__")

    def __getitem__(self, i):
        if i < 2:
            return i + 1
        raise IndexError(i)


# numpy's boolean scalar is accepted as a flag through its type's __bool__;
# these stand-ins carry the same module and type name.
def fake_numpy_bool(body):
    ns = {"__module__": "numpy"}
    if body is not None:
        ns["__bool__"] = body
    return type("numpy.bool_", (), ns)()


class AwareLike(datetime.datetime):
    @property
    def tzinfo(self):
        raise ValueError("tzinfo")


class Utc(datetime.tzinfo):
    def utcoffset(self, dt):
        return datetime.timedelta(0)


def recursive_list():
    x = []
    x.append(x)
    return x


def deep_list(depth):
    x = []
    for _ in range(depth):
        x = [x]
    return x


LONG = "é" * 200_000 + "1"

# Values tried for every parameter. Whether a value must be refused is the
# business of `accepts` below; here they are just values.
COMMON = [
    ("None", lambda: None), ("object()", object), ("bytes", lambda: b"12"), ("bytearray", lambda: bytearray(b"1")),
    ("complex", lambda: 1j), ("dict", dict), ("empty tuple", tuple), ("empty list", list), ("set", lambda: {1}),
    ("float 1.5", lambda: 1.5), ("float -0.0", lambda: -0.0), ("nan", lambda: math.nan), ("inf", lambda: math.inf),
    ("float 1e300", lambda: 1e300), ("str digits", lambda: "3"), ("empty str", lambda: ""),
    ("lone surrogate", lambda: "\ud800"), ("surrogate inside", lambda: "ab\udfffc"), ("nul", lambda: "a\x00b"),
    ("astral", lambda: "\U0010ffff"), ("long str", lambda: LONG),
    ("0", lambda: 0), ("1", lambda: 1), ("True", lambda: True), ("False", lambda: False),
    ("-1", lambda: -1), ("-2**31-1", lambda: -2**31 - 1), ("2**31", lambda: 2**31), ("65536", lambda: 65536),
    ("2**32", lambda: 2**32), ("2**63", lambda: 2**63), ("2**64", lambda: 2**64), ("-2**64", lambda: -2**64),
    ("10**400", lambda: 10**400),
    ("raising __index__", RaisingIndex), ("__index__ returns float", IndexReturnsFloat),
    ("__index__ huge", IndexHuge), ("raising __float__", RaisingFloat), ("__float__ returns str", FloatReturnsStr),
    ("raising __str__", RaisingStr), ("raising __bool__", RaisingBool), ("raising __getattr__", RaisingGetattr),
    ("raising __getattribute__", RaisingGetattribute),
    ("str subclass", lambda: StrSub("B2")), ("int subclass", lambda: IntSub(2)), ("float subclass", lambda: FloatSub(2.5)),
    ("list subclass", lambda: ListSub([1, 2])), ("dict subclass", lambda: DictSub(a=1)),
    ("numpy-like bool True", lambda: fake_numpy_bool(lambda self: True)),
    ("numpy-like bool raising", lambda: fake_numpy_bool(RaisingBool.__bool__)),
    ("numpy-like bool without __bool__", lambda: fake_numpy_bool(None)),
    ("date", lambda: datetime.date(2024, 1, 1)), ("aware datetime", lambda: datetime.datetime(2024, 1, 1, tzinfo=Utc())),
    ("datetime tzinfo raises", lambda: AwareLike(2024, 1, 1)), ("datetime.min", lambda: datetime.datetime.min),
    ("datetime.max", lambda: datetime.datetime.max), ("str sequence", lambda: "12"),
    ("tuple of ints", lambda: (1, 2, 2)), ("list with huge int", lambda: [1, 2**64]), ("list with None", lambda: [None]),
    ("list with str", lambda: ["Data", "\ud800"]), ("range", lambda: range(1, 4)), ("generator", lambda: (i for i in [1])),
    ("len overflows memory", lambda: HugeLen(sys.maxsize)), ("len of 2**40", lambda: HugeLen(2**40)),
    ("raising sequence", RaisingSeq), ("sequence whose len raises", LenRaises),
    ("recursive list", recursive_list),
]

# Extra texts for text parameters, and for patterns and A1 references.
TEXTS = [("embedded nul", "\x00\x00"), ("line separator", "a\u2028b"), ("bom", "\ufeff"), ("private use", "\ue000")]
PATTERNS = ["(a+)+$", "(?:a|a)*!$", "(?:a*)*b", "(?R)", "((?R))", "(?1)(a)", "(?(?=a)a|b)", "\\C", "(?<=\\C)a",
            "a\\Kb", "\\G", "(*ACCEPT)", "(*COMMIT)a", "(*FAIL)", "(*LIMIT_MATCH=1)a", "(*UTF)", "(", ")", "[", "\\",
            "(?<n>a)\\k<m>", "a{65536}", "(?:(?:(?:a{1000}){1000}){1000}){1000}", "\\p{Bogus}", "(?C1)a", "(?C'x')a",
            "\\x{110000}", "\\N{U+0041}", "(?-i)A", "(?#unclosed", "(?J)(?<a>x)(?<a>y)\\k<a>", "(?|(a)|(b))\\1",
            "(?<=a+)b", "(" * 300 + ")" * 300, "\\g{-1}", "(?x) a # comment", "(?U)a+", "(?s).", "(?m)^$", "$^"]
LETTERS = ["A1:B2", "$A$1", "$$A1", "AAAA1", "A99999999999", "ß1", "ﬃ1", "İ1", "ΐ1", "a" * 1000 + "1",
           "1", "A", "-A1", " A1", "A0", "XFD1048576"]


def _index_ok(v, kind):
    lo, hi = INT_KINDS[kind]
    try:
        n = operator.index(v)
    except BaseException:
        return False
    return lo <= n <= hi


def _float_ok(v):
    if issubclass(type(v), float):
        return True  # read directly, even from a subclass
    if issubclass(type(v), (str, bytes, bytearray)):
        return False
    try:
        if hasattr(type(v), "__float__"):
            return isinstance(type(v).__float__(v), float)
        if hasattr(type(v), "__index__"):
            float(operator.index(v))
            return True
    except BaseException:
        return False
    return False


def _text_ok(v):
    if not issubclass(type(v), str):
        return False
    try:
        v.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def accepts(kind, v):
    """Whether a parameter of this kind may accept the value; a value it does
    not accept must raise."""
    if kind == ANY:
        return True
    if kind == LIST:
        return False  # the base hooks always raise
    if kind in (OPT_ROW, OPT_COL, OPT_TEXT) and v is None:
        return True
    if kind in INT_KINDS:
        return _index_ok(v, kind)
    if kind == FLOAT:
        return _float_ok(v)
    if kind == FLAG:
        if type(v) is bool:
            return True
        return type(v).__module__ == "numpy" and hasattr(type(v), "__bool__") and _bool_ok(v)
    if kind in TEXT_KINDS:
        return _text_ok(v)
    if kind == DATETIME:
        try:
            return issubclass(type(v), datetime.datetime) and v.tzinfo is None
        except BaseException:
            return False
    if kind in SEQ_ELEMENT:
        if issubclass(type(v), str) or issubclass(type(v), dict) or not hasattr(type(v), "__getitem__"):
            return False
        try:
            items = [x for x in iter(v)]  # list() would ask for a length
        except BaseException:
            return False
        return all(accepts(SEQ_ELEMENT[kind], x) for x in items)
    if kind in (CELLS, SHEETS):
        return issubclass(type(v), list) and list.__len__(v) == 0
    if kind == SHEET:
        return issubclass(type(v), surface.Sheet)
    raise AssertionError(kind)


def _bool_ok(v):
    try:
        type(v).__bool__(v)
        return True
    except BaseException:
        return False


# --- objects that call back into the records --------------------------------------

class Callback:
    """Runs `action` on the world when the module reads it, then raises
    (`then` "raise" or "stop") or answers normally. Records what the world
    held when the callback last finished: a call that fails afterwards must
    leave it so."""

    def __init__(self, case, action, then, answer):
        self.case, self.action, self.then, self.answer = case, action, then, answer

    def fire(self):
        case = self.case
        case.fired = True
        try:
            ACTIONS[self.action](case.world)
        except BaseException as exc:
            case.callback_exc = exc
            raise
        finally:
            case.expected = case.world.snapshot()
        if self.then == "answer":
            return self.answer
        case.callback_exc = ValueError("callback") if self.then == "raise" else Stop("callback")
        raise case.callback_exc


class CallbackIndex(Callback):
    def __index__(self):
        return self.fire()


class CallbackFloat(Callback):
    def __float__(self):
        return self.fire()


def callback_bool(case, action, then):
    cb = Callback(case, action, then, True)
    return fake_numpy_bool(lambda self: cb.fire())


def callback_datetime(case, action, then):
    cb = Callback(case, action, then, None)

    class Meddling(datetime.datetime):
        @property
        def tzinfo(self):
            return cb.fire()

    return Meddling(2024, 1, 2, 3, 4, 5)


class CallbackSeq(Callback):
    def __len__(self):
        self.case.fired = True
        try:
            ACTIONS[self.action](self.case.world)
        finally:
            self.case.expected = self.case.world.snapshot()
        return 2  # whatever the action did: a failing length is only a hint

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return self.fire()


class CallbackCell(Callback):
    """A foreign cell whose attributes call back."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self.fire()
        return {"row": 70, "column": 2, "value": "cb", "formula": None, "data_type": "s",
                "style_id": None}[name]


class CallbackSheet(Callback):
    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self.fire()
        return {"name": "cb", "sheet_state": "visible", "merge_cells": [], "cells": []}[name]


def _garbage(world, action):
    """Cyclic garbage whose finalisers act on the world when the collector
    runs, which with a threshold of 1 is at one of the next allocations,
    likely inside the call under test."""
    class Finalised:
        def __del__(self):
            ACTIONS[action](world)
    world.unpredictable = True
    for _ in range(3):
        a, b = Finalised(), Finalised()
        a.other, b.other = b, a
    gc.set_threshold(1)


ACTIONS = {
    "read": World.read_all,
    "write": World.write_all,
    "garbage-write": lambda w: _garbage(w, "write"),
}


def _callback_value(kind, case, action, then):
    if kind in INT_KINDS:
        return CallbackIndex(case, action, then, 1)
    if kind == FLOAT:
        return CallbackFloat(case, action, then, 2.5)
    if kind == FLAG:
        return callback_bool(case, action, then)
    if kind == DATETIME:
        return callback_datetime(case, action, then)
    if kind in (SEQ_ROW, SEQ_COL):
        return CallbackSeq(case, action, then, 1)
    if kind == SEQ_TEXT:
        return CallbackSeq(case, action, then, "Data")
    if kind == CELLS:
        return [case.world.foreign_cells[0], CallbackCell(case, action, then, None)]
    if kind == SHEETS:
        return [case.world.foreign_sheets[1], CallbackSheet(case, action, then, None)]
    if kind == ANY:
        return CallbackCell(case, action, then, None)  # never read: a connection is only kept
    return None  # a str runs no Python code while it is read


CALLBACK_KINDS = set(INT_KINDS) | {FLOAT, FLAG, DATETIME, SEQ_ROW, SEQ_COL, SEQ_TEXT, CELLS, SHEETS, ANY}


def callbacks(kind):
    """(label, then, value_of(case)) for the callbacks a parameter of this
    kind can run."""
    if kind not in CALLBACK_KINDS:
        return []
    return [(f"callback {action} then {then}", then,
             lambda case, a=action, t=then: _callback_value(kind, case, a, t))
            for action in ACTIONS for then in ("raise", "stop", "answer")]


# Items of `cells` and of `sheets` lists: (label, factory(world), may succeed).
def _cell(**fields):
    base = {"row": 1, "column": 1, "value": "v", "formula": None, "data_type": "s", "style_id": None}
    base.update(fields)
    return base


class Meddler:
    """A foreign cell or sheet that changes the list it sits in, or the
    world's sheet, while it is read."""

    def __init__(self, world, lst, how, fields):
        self.world, self.list, self.how, self.fields = world, lst, how, fields

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        if self.how == "clear":
            self.list.clear()
        elif self.how == "grow":
            self.list.extend([self.list[0]] * 50)
        elif self.how == "sheet":
            self.world.sheet.cell(80, 1, "meddled")
            self.world.sheet.delete_rows(1, 1)
        return self.fields[name]


CELL_ITEMS = [
    ("object()", lambda w: object(), False), ("empty dict", lambda w: {}, False),
    ("dict without style_id", lambda w: {k: v for k, v in _cell().items() if k != "style_id"}, False),
    ("dict subclass with __missing__", lambda w: type("M", (dict,), {"__missing__": lambda s, k: 1})(), True),
    ("dict subclass raising", lambda w: DictSub(_cell()), False),
    ("value with surrogate", lambda w: _cell(value="\ud800"), False),
    ("data_type with surrogate", lambda w: _cell(data_type="s\udc00"), False),
    ("row 2**64", lambda w: _cell(row=2**64), False), ("row -2**63-1", lambda w: _cell(row=-2**63 - 1), False),
    ("row -1", lambda w: _cell(row=-1), True), ("row nan", lambda w: _cell(row=math.nan), True),
    ("row 1e300", lambda w: _cell(row=1e300), True), ("column -1", lambda w: _cell(column=-1), True),
    ("row '\\ud800'", lambda w: _cell(row="\ud800"), False),
    ("value raising __str__", lambda w: _cell(value=RaisingStr()), False),
    ("style_id raising __str__", lambda w: _cell(style_id=RaisingStr()), False),
    ("value list with raising item", lambda w: _cell(value=[1, RaisingStr()]), False),
    ("value recursive list", lambda w: _cell(value=recursive_list()), False),
    ("value nested 100000 deep", lambda w: _cell(value=deep_list(100_000)), True),
    ("value list subclass", lambda w: _cell(value=ListSub([1, 2])), True),
    ("value complex", lambda w: _cell(value=3j, data_type="n"), True),
    ("formula huge int", lambda w: _cell(formula=2**70), False),
    ("attribute object with raising __getattr__", lambda w: RaisingGetattr(), False),
    ("object with raising __getattribute__", lambda w: RaisingGetattribute(), False),
    ("a Cell", lambda w: w.cell, False), ("a Sheet", lambda w: w.sheet, False),
    ("a ReadableSheet", lambda w: w.rsheet, False), ("a Comment", lambda w: w.comment, False),
    ("None", lambda w: None, False), ("recursive list", lambda w: recursive_list(), False),
    ("ForeignCell", lambda w: ForeignCell(3, 3, "x"), True),
]

SHEET_ITEMS = [
    ("object()", lambda w: object(), False), ("empty dict", lambda w: {}, False),
    ("cells a tuple", lambda w: ForeignSheet("s", ()), False),
    ("cells None", lambda w: {"name": "s", "sheet_state": "", "merge_cells": [], "cells": None}, False),
    ("name with surrogate", lambda w: ForeignSheet("\ud800", []), False),
    ("name raising __str__", lambda w: ForeignSheet(RaisingStr(), []), False),
    ("state huge int", lambda w: ForeignSheet("s", [], sheet_state=2**64), False),
    ("merge range raising __str__", lambda w: ForeignSheet("s", [], merge_cells=[[1, RaisingStr()]]), False),
    ("merge range huge int", lambda w: ForeignSheet("s", [], merge_cells=[[2**64]]), False),
    ("merge ranges recursive", lambda w: ForeignSheet("s", [], merge_cells=[recursive_list()]), False),
    ("merge ranges nested 100000 deep", lambda w: ForeignSheet("s", [], merge_cells=[deep_list(100_000)]), True),
    ("merge_cells raising __str__", lambda w: {"name": "s", "sheet_state": "", "merge_cells": RaisingStr(),
                                               "cells": []}, False),
    ("merge_cells a str", lambda w: ForeignSheet("s", [], merge_cells="1234"), True),
    ("merge_cells tuples", lambda w: ForeignSheet("s", [], merge_cells=[(1, 2, 3, 4), (2**70,)]), True),
    ("merge range negative and nan", lambda w: ForeignSheet("s", [], merge_cells=[[-1, math.nan, 1e300, -5]]), True),
    ("a bad cell", lambda w: ForeignSheet("s", [object()]), False),
    ("a Sheet with cells", lambda w: w.sheet, False), ("a ReadableSheet with cells", lambda w: w.rsheet, False),
    ("an empty Sheet", lambda w: surface.Book().add_sheet("empty"), True),
    ("raising __getattr__", lambda w: RaisingGetattr(), False), ("None", lambda w: None, False),
    ("sheet whose cells clear themselves", lambda w: _self_clearing_sheet(w), True),
]


def _self_clearing_sheet(world):
    cells = [ForeignCell(1, 1, "a")]
    cells.append(Meddler(world, cells, "clear", _cell(row=2)))
    cells.append(ForeignCell(3, 1, "c"))
    return ForeignSheet("clearing", cells)


def list_item_values(kind):
    """(label, value_of(world), may succeed) for a `cells` or `sheets`
    argument."""
    out = []
    items = CELL_ITEMS if kind == CELLS else SHEET_ITEMS

    def good(world):
        return world.foreign_cells[0] if kind == CELLS else world.foreign_sheets[1]

    fields = _cell(row=90) if kind == CELLS else {"name": "m", "sheet_state": "", "merge_cells": [], "cells": []}
    for label, make, ok in items:
        out.append((f"item {label}", lambda w, make=make: [good(w), make(w)], ok))

    def meddling(world, how):
        lst = [good(world)]
        lst.append(Meddler(world, lst, how, fields))
        lst.append(good(world))
        return lst

    for how in ("clear", "grow", "sheet"):
        out.append((f"item that meddles: {how}", lambda w, how=how: meddling(w, how), True))
    if kind == CELLS:
        def holding_itself(world):
            lst = [good(world)] * 3
            lst.insert(1, lst)
            return lst
        out.append(("list holding itself", holding_itself, False))
    return out


# --- running the cases ----------------------------------------------------------

class Case:
    def __init__(self):
        self.world = World()
        self.world.unpredictable = False
        self.expected = self.world.snapshot()
        self.callback_exc = None
        self.fired = False


def _describe(exc):
    return f"{type(exc).__module__}.{type(exc).__qualname__}: {str(exc)[:300]}"


def run_case(entry, make, must_raise, receiver_of=None):
    """Runs one call. `make(case)` gives (args, kwargs); `receiver_of(case,
    args)`, when given, makes the call instead of the entry. Returns a
    failure text or None."""
    case = Case()
    args, kwargs = make(case)
    receiver = None
    if entry.kind not in ("function", "constructor"):
        receiver = getattr(case.world, surface.RECEIVERS[entry.owner])
    unraisable = []
    old_hook, old_threshold = sys.unraisablehook, gc.get_threshold()
    sys.unraisablehook = lambda u: unraisable.append(u.exc_value)
    try:
        try:
            if receiver_of is not None:
                receiver_of(case, args)
            else:
                entry.invoke(case.world, args, kwargs, receiver=receiver)
            outcome = None
        except Exception as exc:
            outcome = exc
        except Stop as exc:
            outcome = exc
        except BaseException as exc:
            return "raised a BaseException that is not an Exception: " + _describe(exc)
        finally:
            gc.set_threshold(*old_threshold)
        if case.world.unpredictable:
            gc.collect()  # the rest of the garbage, and its finalisers, now
    finally:
        sys.unraisablehook = old_hook
    for exc in unraisable:
        if not isinstance(exc, Exception):
            return "a finaliser called back and got " + _describe(exc)
    if isinstance(case.callback_exc, Stop) and outcome is not case.callback_exc:
        return f"the callback's BaseException did not come out unchanged: {outcome!r}"
    if outcome is None:
        if must_raise:
            return "no exception"
        if case.callback_exc is not None:
            return "the callback's exception was swallowed: " + _describe(case.callback_exc)
    elif not case.world.unpredictable:
        after = case.world.snapshot()
        if after != case.expected:
            return f"records changed by a call that raised {_describe(outcome)}"
        if not case.fired:
            return None  # unchanged records of a new World: the invariants hold
    try:
        check_invariants(case.world)
    except Exception as exc:
        return "invariants broken: " + _describe(exc)
    return None


PROBE = World()


def cases(entry):
    """(case id, runner) for every hostile call of one entry."""
    out = []
    params = entry.params

    def with_arg(i, value_of):
        def make(case):
            args = entry.valid_args(case.world)
            args[i] = value_of(case)
            return args, {}
        return make

    for i, p in enumerate(params):
        base = f"{entry.key} | {p.name}"
        for label, factory in COMMON:
            value = None
            try:
                value = factory()
            except Exception:
                continue
            must = not accepts(p.kind, value)
            out.append((f"{base} | {label}", lambda m=with_arg(i, lambda c, f=factory: f()), r=must:
                        run_case(entry, m, r)))
        if p.kind in TEXT_KINDS:
            extra = [(l, t) for l, t in TEXTS]
            if p.kind == PATTERN:
                extra += [(f"pattern {t[:30]!r}", t) for t in PATTERNS]
            if p.kind == LETTER:
                extra += [(f"reference {t[:30]!r}", t) for t in LETTERS]
            for label, text in extra:
                out.append((f"{base} | {label}", lambda m=with_arg(i, lambda c, t=text: t): run_case(entry, m, False)))
        for label, then, value_of in callbacks(p.kind):
            out.append((f"{base} | {label}", lambda m=with_arg(i, value_of): run_case(entry, m, False)))
        if p.kind in (CELLS, SHEETS):
            for label, make, ok in list_item_values(p.kind):
                out.append((f"{base} | {label}", lambda m=with_arg(i, lambda c, make=make: make(c.world)),
                            r=not ok: run_case(entry, m, r)))

    valid = lambda case: (entry.valid_args(case.world), {})
    if entry.kind in ("function", "constructor", "method"):
        out += [
            (f"{entry.key} | too many positional",
             lambda: run_case(entry, lambda c: (entry.valid_args(c.world) + [1] * 6, {}), True)),
            (f"{entry.key} | surrogate keyword",
             lambda: run_case(entry, lambda c: (entry.valid_args(c.world), {"\ud800": 1}), True)),
            (f"{entry.key} | unknown keyword",
             lambda: run_case(entry, lambda c: (entry.valid_args(c.world), {"bogus": RaisingIndex()}), True)),
        ]
        if params:
            out.append((f"{entry.key} | argument twice",
                        lambda: run_case(entry, lambda c: (entry.valid_args(c.world),
                                                           {params[0].name: RaisingStr()}), True)))
    if entry.kind in ("method", "getter", "setter", "repr"):
        for wrong in ("None", "conn", "book", "sheet", "cell", "comment", "service", "finder", "rsheet", "rcell"):
            def call_unbound(case, args, wrong=wrong):
                obj = None if wrong == "None" else getattr(case.world, wrong)
                entry.invoke_unbound(obj, args)
            if wrong == "None" and entry.kind == "getter":
                continue  # descriptor.__get__(None, cls) is access through the class
            if wrong != "None" and isinstance(getattr(PROBE, wrong), entry.cls):
                continue
            out.append((f"{entry.key} | receiver {wrong}",
                        lambda r=call_unbound: run_case(entry, valid, True, receiver_of=r)))
    if entry.kind == "constructor" and entry.key != "Book()":
        for other in (surface.Book, surface.Finder, surface.Service, int):
            if other is entry.target:
                continue
            out.append((f"{entry.key} | __new__ of {other.__name__}",
                        lambda o=other: run_case(entry, valid, True,
                                                 receiver_of=lambda c, a, o=o: entry.target.__new__(o, *a))))
    if entry.kind in ("getter", "setter"):
        def assign(case, args):
            setattr(getattr(case.world, surface.RECEIVERS[entry.owner]), entry.member, RaisingStr())

        def delete(case, args):
            delattr(getattr(case.world, surface.RECEIVERS[entry.owner]), entry.member)
        out += [(f"{entry.key} | assign", lambda: run_case(entry, valid, True, receiver_of=assign)),
                (f"{entry.key} | delete", lambda: run_case(entry, valid, True, receiver_of=delete))]
    # finalisers that read and write the records while the call runs
    for action in ("read", "write"):
        def with_garbage(case, args, action=action):
            gc.collect()
            _garbage(case.world, action)
            entry.invoke(case.world, args, {}, receiver=None if entry.kind in ("function", "constructor")
                         else getattr(case.world, surface.RECEIVERS[entry.owner]))
        out.append((f"{entry.key} | finalisers {action}",
                    lambda w=with_garbage: run_case(entry, valid, False, receiver_of=w)))
    return out


def group_of(entry):
    return entry.owner or "functions"


GROUPS = sorted({group_of(e) for e in surface.entries()})


def run_group(group, resume_after):
    """Runs the cases of one group, after the case `resume_after` if it is
    given; prints each case id to stderr before it runs, and the failures
    on stdout as they happen."""
    # One watchdog for the whole run: a hang fails with the tracebacks of
    # every thread, and the parent reads the case from the last CASE line.
    faulthandler.enable()
    faulthandler.dump_traceback_later(RUN_TIMEOUT, exit=True)
    gc.freeze()  # the collections of every case then only walk what it made
    count = 0
    for entry in surface.entries():
        if group_of(entry) != group:
            continue
        for case_id, run in cases(entry):
            if resume_after:
                if case_id == resume_after:
                    resume_after = None
                continue
            count += 1
            sys.stderr.write(f"CASE {case_id}\n")
            sys.stderr.flush()
            try:
                failure = run()
            except Exception as exc:  # a fault of the test itself
                failure = "the test case failed: " + _describe(exc)
            if failure:
                # at once: a later crash must not lose it
                print("FAIL " + json.dumps(f"{case_id}: {failure}"), flush=True)
    print(f"DONE {count}", flush=True)


def test_table_covers_every_public_callable():
    assert surface.public_keys() == {e.key for e in surface.entries()}


@pytest.mark.parametrize("group", GROUPS)
def test_hostile_calls(group):
    resume_after, failures, count = "", [], 0
    for _ in range(MAX_RESTARTS + 1):
        proc = subprocess.run([sys.executable, os.path.abspath(__file__), group, resume_after],
                              cwd=HERE, capture_output=True, text=True, timeout=GROUP_TIMEOUT)
        case_lines = [l[5:] for l in proc.stderr.splitlines() if l.startswith("CASE ")]
        if proc.returncode == HARNESS_ERROR:
            pytest.fail("the test itself failed:\n" + proc.stderr[-3000:])
        failures += [json.loads(l[5:]) for l in proc.stdout.splitlines() if l.startswith("FAIL ")]
        if proc.returncode == 0:
            count += int(proc.stdout.splitlines()[-1].split()[1])
            break
        last = case_lines[-1] if case_lines else "<before the first case>"
        tail = "\n".join(l for l in proc.stderr.splitlines()[-40:] if not l.startswith("CASE "))
        how = "hung" if "Timeout" in proc.stderr else f"crashed (exit status {proc.returncode})"
        failures.append(f"{last}: the process {how}:\n{tail}")
        count += len(case_lines)
        resume_after = last
    else:
        failures.append(f"gave up after {MAX_RESTARTS} restarts")
    print(f"{group}: {count} hostile calls")
    assert not failures, f"{len(failures)} of {count} hostile calls failed:\n" + "\n".join(failures)


if __name__ == "__main__":
    try:
        run_group(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
    except Exception:
        import traceback
        traceback.print_exc()
        sys.exit(HARNESS_ERROR)
