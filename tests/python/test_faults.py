"""Failures from outside the call: memory that runs out in the middle of an
operation, threads that cannot start, values nested deeper than a thread's
stack, exceptions raised by the objects being read. Each must end in a Python
exception (or a result), leave the records as they were, and never crash.

Cases that could crash run in a child process, so that a crash fails the test
instead of ending the run."""
import os
import subprocess
import sys
import textwrap

import pytest

import vellox
from vellox import readable

# AddressSanitizer reserves terabytes of address space: an address-space limit
# cannot be set under it.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
needs_address_limit = pytest.mark.skipif(UNDER_ASAN, reason="address-space limits do not work under ASan")

CHILD_PRELUDE = textwrap.dedent("""
    import os, resource, sys, threading
    import vellox
    from vellox import readable

    def used():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")

    class address_limit:
        '''Lets the process map only `extra` more bytes while the block runs.'''
        def __init__(self, extra):
            self.extra = extra
        def __enter__(self):
            self.saved = resource.getrlimit(resource.RLIMIT_AS)
            resource.setrlimit(resource.RLIMIT_AS, (used() + self.extra, self.saved[1]))
        def __exit__(self, *exc):
            resource.setrlimit(resource.RLIMIT_AS, self.saved)
""")


def run_child(code, timeout=120):
    proc = subprocess.run([sys.executable, "-X", "faulthandler", "-c", CHILD_PRELUDE + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"child exited with {proc.returncode}:\n{proc.stdout}\n{proc.stderr[-3000:]}"
    return proc.stdout


@needs_address_limit
@pytest.mark.parametrize("deletion, left", [("delete_rows(1, 1)", 799998), ("delete_cols(1, 1)", 400000)])
def test_deletion_that_runs_out_of_memory_changes_nothing(deletion, left):
    # the row-major index is cached first: a deletion that failed half-way
    # used to leave it pointing into the map it had emptied
    out = run_child(f"""
        # large blocks always come fresh from the system and go back to it
        # (glibc otherwise raises the threshold after a large free and reuses
        # the freed space), so that the deletion's new map must map memory
        import ctypes
        ctypes.CDLL(None).mallopt(-3, 128 * 1024)  # M_MMAP_THRESHOLD
        sheet = vellox.Book().add_sheet("S")
        for r in range(1, 400001):
            sheet.cell(r, 1, "a")
            sheet.cell(r, 2, str(r))
        assert sheet.find_cell_by_str("nothing") is None
        before = sheet.cells
        with address_limit(8 << 20):
            try:
                sheet.{deletion}
            except MemoryError:
                print("MemoryError")
        after = sheet.cells
        assert len(after) == 800000, len(after)
        assert [(c.row, c.column, c.value) for c in after[:4]] == [(1, 1, "a"), (1, 2, "1"), (2, 1, "a"), (2, 2, "2")]
        assert all(a.row == b.row and a.column == b.column for a, b in zip(before, after))
        assert sheet.get_value_cell(400000, 2) == "400000"
        sheet.{deletion}  # with memory again it works
        assert len(sheet.cells) == {left}
    """)
    assert out.split() == ["MemoryError"]


@needs_address_limit
def test_search_runs_when_no_worker_thread_can_start():
    # a thread's stack does not fit under the limit: the pool starts without
    # workers and the search runs on the calling thread
    out = run_child("""
        sheet = vellox.Book().add_sheet("S")
        for r in range(1, 50001):
            sheet.cell(r, 1, str(r % 7))
        with address_limit(2 << 20):
            hits = sheet.find_cells_by_str("3")
            found = sheet.find_cell_by_regex("^6$")
        print(len(hits), found.row)
    """)
    assert out.split() == ["7143", "6"]


def test_self_containing_value_raises_recursion_error_on_a_small_stack():
    out = run_child("""
        class Cell:
            row, column, formula, data_type, style_id = 1, 1, None, "s", None
            def __init__(self, value):
                self.value = value

        class Sheet:
            name, sheet_state = "S", "visible"
            def __init__(self, cells, merge_cells=()):
                self.cells, self.merge_cells = cells, list(merge_cells)

        def nested(depth):
            x = []
            for _ in range(depth):
                x = [x]
            return x

        looped = []
        looped.append(looped)
        calls = {
            "readable function": lambda: readable.find_cell_by_str("x", [Cell(looped)]),
            "finder": lambda: readable.create_finder([Sheet([Cell(looped)])]),
            "merge ranges": lambda: readable.Finder([Sheet([], merge_cells=[looped])]),
            "too deep": lambda: readable.find_cell_by_str("x", [Cell(nested(100_000))]),
        }
        results = []

        def run():
            for name, call in calls.items():
                try:
                    call()
                    results.append(name + ": no error")
                except RecursionError:
                    results.append(name + ": RecursionError")
            # a deep but sane nesting still reads
            hit = readable.find_cell_by_str(str(nested(300)).replace(" ", ""), [Cell(nested(300))])
            results.append("300 deep: " + ("found" if hit is not None else "not found"))

        threading.stack_size(2 << 20)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        print("\\n".join(results))
    """)
    assert out.splitlines() == ["readable function: RecursionError", "finder: RecursionError",
                                "merge ranges: RecursionError", "too deep: RecursionError", "300 deep: found"]


class Sequence:
    """Two items; its length raises `error` (None: it has a length)."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        if self.error is None:
            return 2
        raise self.error("__len__")

    def __getitem__(self, i):
        if i < 2:
            return i + 1
        raise IndexError(i)


def sequence_calls():
    cells = [{"row": r, "column": c, "value": f"{r}.{c}", "formula": None, "data_type": "s", "style_id": None}
             for r in (1, 2) for c in (1, 2)]
    return {
        "find_values_by_col_rows": lambda seq: readable.find_values_by_col_rows(1, seq, cells),
        "find_values_by_row_cols": lambda seq: readable.find_values_by_row_cols(2, seq, cells),
    }


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, ValueError])
@pytest.mark.parametrize("call", ["find_values_by_col_rows", "find_values_by_row_cols"])
def test_error_of_a_sequence_length_is_not_swallowed(call, error):
    with pytest.raises(error, match="__len__"):
        sequence_calls()[call](Sequence(error))


@pytest.mark.parametrize("error", [TypeError, None])
def test_a_sequence_without_a_length_is_still_read(error):
    calls = sequence_calls()
    assert calls["find_values_by_col_rows"](Sequence(error)) == ["1.1", "2.1"]
    assert calls["find_values_by_row_cols"](Sequence(error)) == ["2.1", "2.2"]


@pytest.mark.parametrize("error", [KeyboardInterrupt, TypeError])
def test_error_of_a_name_list_length(error):
    finder = readable.Finder([{"name": "1", "sheet_state": "", "merge_cells": [], "cells": []}])

    class Names(Sequence):
        def __getitem__(self, i):
            return str(super().__getitem__(i))

    if error is TypeError:
        assert [s.name for s in finder.get_sheets_with_names(Names(error))] == ["1"]
    else:
        with pytest.raises(error):
            finder.get_sheets_with_names(Names(error))


@pytest.mark.parametrize("error", [KeyboardInterrupt, AttributeError])
def test_error_of_a_flag_type_module(error):
    class Meta(type):
        @property
        def __module__(cls):
            raise error("__module__")

    flag = Meta("Flag", (), {})()
    sheet = vellox.Book().add_sheet("S")
    expected = TypeError if error is AttributeError else error
    with pytest.raises(expected):
        sheet.set_hidden_row(1, flag)


def addition(operation):
    """A workbook with one sheet, and a call that adds a record to it."""
    owner = vellox.Service(None) if operation.startswith("Service") else vellox.Book()
    add_sheet = owner._add_sheet if operation.startswith("Service") else owner.add_sheet
    sheet = add_sheet("S")
    run = {
        "add_sheet": lambda: owner.add_sheet("new"),
        "copy_sheet": lambda: owner.copy_sheet(sheet),
        "cell": lambda: sheet.cell(9, 9, "new"),
        "Service._add_sheet": lambda: owner._add_sheet("new"),
    }[operation]
    return owner, sheet, run


@pytest.mark.parametrize("operation", ["add_sheet", "copy_sheet", "cell", "Service._add_sheet"])
def test_addition_whose_python_allocation_fails_changes_nothing(operation):
    # the interpreter's allocations fail one after the other: the new
    # handle's among them, which used to come after the addition
    _testcapi = pytest.importorskip("_testcapi")
    if not hasattr(_testcapi, "set_nomemory"):
        pytest.skip("no allocation failures to inject")
    owner, sheet, run = addition(operation)
    sheet.cell(1, 1, "x")
    failures = 0
    for nth in range(0, 200):
        before = owner.to_json()
        try:
            _testcapi.set_nomemory(nth, nth + 1)
            try:
                result = run()
            finally:
                _testcapi.remove_mem_hooks()
        except MemoryError:
            failures += 1
            assert owner.to_json() == before, f"allocation {nth} failed and the workbook changed"
            continue
        assert result is not None
        break
    else:
        pytest.fail("the operation never got through")
    assert failures >= 1  # the handle's allocation at least
