"""Reference leaks: every public callable, called many times on its success
path and on its error paths, leaves the interpreter's allocated blocks,
tracemalloc's traced memory and the reference counts of its arguments and
receiver where they were, within a small tolerance.

The table of callables is shared with the hostile-input tests (surface.py);
each entry is exercised through a handful of variants: the valid call, too
many positional arguments, an unknown keyword, missing arguments, each
argument of a wrong type, each argument with a value its kind refuses, and a
receiver of the wrong class."""
import datetime
import gc
import sys
import sysconfig
import tracemalloc

import pytest

import surface
from surface import (ANY, CELLS, COL, DATETIME, FLAG, FLOAT, I32, LETTER, LIST, OPT_COL, OPT_ROW,
                     OPT_TEXT, PATTERN, ROW, SEQ_COL, SEQ_ROW, SEQ_TEXT, SHEET, SHEETS, TEXT)

ITERATIONS = 100          # calls of each variant per measurement
BLOCK_TOLERANCE = 25      # a leak of one object per call gives ITERATIONS blocks
BYTE_TOLERANCE = 2048     # a leak of one small object per call gives >= 16 * ITERATIONS bytes

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

# Values of each kind that its conversion refuses (besides object()).
REFUSED = {
    ROW: [-1, 2**32], COL: [-1, 65536], I32: [2**31], OPT_ROW: [2**40], OPT_COL: [70000],
    FLOAT: ["1.5", 10**400], FLAG: [1, None], TEXT: ["\ud800", None], OPT_TEXT: ["a\udfff"],
    PATTERN: ["(", "a{2,1}", "\ud800"], LETTER: ["1A", "\ud800"],
    DATETIME: [datetime.date(2024, 1, 1), datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)],
    SEQ_ROW: ["12", [1, -1], {1, 2}], SEQ_COL: ["12", [70000]], SEQ_TEXT: ["ab", ["a", 1]],
    CELLS: [(), [object()], [{"row": 1}], [{"row": 2**64, "column": 1, "value": None, "formula": None,
                                            "data_type": "s", "style_id": None}]],
    SHEETS: [(), [object()], [{"name": "a", "sheet_state": "", "merge_cells": [], "cells": ()}]],
    SHEET: [None],
    LIST: [()],
    ANY: [],
}


def _expect_error(fn):
    def call():
        try:
            fn()
        except Exception:
            return
        raise AssertionError("expected an exception")
    return call


def variants(entry, world):
    """(label, call, expects_error, objects whose reference counts must not
    move). The argument objects are made once, so that a leaked reference to
    one of them shows in its count."""
    args = entry.valid_args(world)
    receiver = None if entry.kind in ("function", "constructor") or entry.grows else entry.receiver(world)
    watched = []
    for a in args:
        if isinstance(a, (list, tuple)):
            watched += [x for x in a if not isinstance(x, (int, str))]
        if not isinstance(a, (int, float, type(None))):
            watched.append(a)
    if receiver is not None:
        watched.append(receiver)
    invoke = lambda a=args, kw=None: entry.invoke(world, a, kw, receiver=receiver)
    out = [("valid", invoke, entry.raises is not None, watched)]
    if entry.kind in ("function", "constructor", "method"):
        extra = args + [0] * 6
        out.append(("too many positional", lambda: invoke(extra), True, watched))
        if not entry.kwargs:
            kw = {"no_such_parameter": object()}
            out.append(("unknown keyword", lambda: invoke(args, kw), True, watched + list(kw.values())))
        else:
            kw = {"anything": [1, 2]}
            out.append(("collected keywords", lambda: invoke(args, kw), True, watched + list(kw.values())))
        if any(not p.optional for p in entry.params):
            out.append(("missing arguments", lambda: invoke([]), True, watched))
    for i, p in enumerate(entry.params):
        bad_values = ([] if p.kind == ANY else [object()]) + REFUSED[p.kind]
        for bad in bad_values:
            bad_args = list(args)
            bad_args[i] = bad
            out.append((f"{p.name}={bad!r}", (lambda b=bad_args: invoke(b)), True, watched))
    if entry.kind in ("method", "getter", "setter", "repr"):
        out.append(("wrong receiver", lambda: entry.invoke_unbound(world.conn, args), True, watched))
    if entry.kind == "setter":
        obj = entry.receiver(world)
        out.append(("delete", lambda: delattr(obj, entry.member), True, watched))
    elif entry.kind == "getter":
        obj = entry.receiver(world)
        out.append(("assign read-only", lambda: setattr(obj, entry.member, 1), True, watched))
    return out


def _run(calls, n):
    for _ in range(n):
        for call in calls:
            call()


def _settle():
    # The type attribute cache keeps the last name looked up in each of its
    # slots alive, so lookups with names made afresh grow the heap by a
    # bounded but random amount; emptying it removes that noise. From 3.14 on
    # sys._clear_internal_caches does it (sys._clear_type_cache is deprecated).
    clear = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache
    clear()
    gc.collect()


def measure(calls, n=ITERATIONS):
    """Growth of allocated blocks and traced bytes over n rounds of calls."""
    _settle()
    blocks0, bytes0 = sys.getallocatedblocks(), tracemalloc.get_traced_memory()[0]
    _run(calls, n)
    _settle()
    return sys.getallocatedblocks() - blocks0, tracemalloc.get_traced_memory()[0] - bytes0


def leaks(calls):
    """The growth, if it is over the tolerance twice in a row: noise (caches
    filling, free lists) does not repeat, a leak does."""
    growth = None
    for _ in range(2):
        growth = measure(calls)
        if growth[0] <= BLOCK_TOLERANCE and growth[1] <= BYTE_TOLERANCE:
            return None
    return growth


def refcounts(objs):
    return [sys.getrefcount(o) for o in objs]


def measure_works():
    """Whether the measure sees a leak of one object per call, and no growth
    from calls that leak nothing."""
    kept = []
    return leaks([lambda: kept.append(object())]) is not None and leaks([lambda: [object()]]) is None


@pytest.fixture(scope="module", autouse=True)
def traced():
    tracemalloc.start()
    if not measure_works():
        tracemalloc.stop()
        pytest.skip("this interpreter's allocated-block count does not show a leak of one object per "
                    "call (or moves without one): nothing here could be measured"
                    + (" (free-threaded build)" if FREE_THREADED else ""))
    yield
    tracemalloc.stop()


def test_the_measure_catches_a_leak_and_passes_a_clean_call():
    assert measure_works()


def test_table_covers_every_public_callable():
    assert surface.public_keys() == {e.key for e in surface.entries()}


ENTRIES = surface.entries()


@pytest.mark.parametrize("entry", ENTRIES, ids=[e.key for e in ENTRIES])
def test_no_leak(entry):
    world = surface.World()
    table = variants(entry, world)
    calls = []
    for label, call, expects_error, _ in table:
        if expects_error:
            call = _expect_error(call)
        call()  # also checks that the variant takes the path it names
        calls.append(call)
    watched = [o for _, _, _, objs in table for o in objs]
    _run(calls, 10)  # warm up: caches, interned names, first-use state
    before = refcounts(watched)
    growth = leaks(calls)
    if growth is not None:
        # name the variant that leaks
        culprits = []
        for (label, _, _, _), call in zip(table, calls):
            g = leaks([call])
            if g is not None:
                culprits.append(f"{label}: +{g[0]} blocks, +{g[1]} bytes")
        pytest.fail(f"{entry.key} leaks (+{growth[0]} blocks, +{growth[1]} bytes per "
                    f"{ITERATIONS} rounds): {culprits}")
    after = refcounts(watched)
    moved = [(type(o).__name__, b, a) for o, b, a in zip(watched, before, after) if a != b]
    assert not moved, f"{entry.key}: reference counts moved (type, before, after): {moved}"


def _by_value_calls():
    """Pickling, copying and loading documents, on their success and error
    paths (the private entry points behind them are outside the table)."""
    import copy
    import pickle

    import vellox
    from vellox import _vellox

    world = surface.World()
    service = vellox.Service(None)
    service._add_sheet("S").cell(1, 1, "1")
    objects = [world.book, world.sheet, world.cell, world.comment, world.finder, world.rsheet, world.rcell,
               service, world.service]
    text = world.book.to_json()
    doc = world.book.to_dict()
    bad_dict = {"sheets": [{"name": datetime.date(2024, 1, 1)}]}
    calls = [(f"pickle {type(o).__name__}", lambda o=o: pickle.loads(pickle.dumps(o)), False) for o in objects]
    calls += [(f"deepcopy {type(o).__name__}", lambda o=o: copy.deepcopy(o), False) for o in objects]
    calls += [
        ("load_document(text)", lambda: vellox.load_document(text), False),
        ("load_document(dict)", lambda: vellox.load_document(doc), False),
        ("load_document(cut text)", lambda: vellox.load_document(text[:len(text) // 2]), True),
        ("load_document(bad dict)", lambda: vellox.load_document(bad_dict), True),
        ("load_document(int)", lambda: vellox.load_document(1), True),
        ("_pickle_load(bad)", lambda: _vellox._pickle_load("Book", b'{"sheets":[{"name":1}]}'), True),
        ("_pickle_load(kind)", lambda: _vellox._pickle_load("Nothing", b"{}"), True),
        ("_pickle_dump(object)", lambda: _vellox._pickle_dump(object()), True),
    ]
    return calls, objects


BY_VALUE, _ = _by_value_calls()


@pytest.mark.parametrize("index", range(len(BY_VALUE)), ids=[c[0] for c in BY_VALUE])
def test_no_leak_by_value(index):
    calls, objects = _by_value_calls()
    _, call, expects_error = calls[index]
    if expects_error:
        call = _expect_error(call)
    call()
    before = refcounts(objects)
    assert leaks([call]) is None
    assert refcounts(objects) == before
