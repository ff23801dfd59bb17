"""Processes: after the worker pool has run, a child made by os.fork()
searches and serialises and exits normally; a multiprocessing pool with the
fork start method maps a function that searches with vellox; a process
bound to one processor searches correctly; and the interpreter exits
promptly after the pool ran, also while a search is running in a daemon
thread.

The pool's threads do not exist in a forked child: the child must start a
pool of its own instead of waiting for workers that will never come."""
import json
import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import vellox
from vellox import Book, readable

N = 100_000          # cells of the big sheet: every search over it runs on the pool
WIDTH = 100
TIMEOUT = 120        # seconds a child may take before it counts as hung

# fork() in a process with threads (the pool's) draws this warning from the
# interpreter; doing it anyway is the point of these tests
pytestmark = pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")

# Builds the data and runs the searches; shared by the tests here and the
# child processes, which get it as source.
WORKLOAD = textwrap.dedent(f'''
    import json
    import vellox
    from vellox import readable

    def build():
        book = vellox.Book()
        sheet = book.add_sheet("big")
        for i in range({N}):
            sheet.cell(1 + i // {WIDTH}, 1 + i % {WIDTH}, "v%d" % (i % 37))
        foreign = [{{"row": 1 + i // 50, "column": 1 + i % 50, "value": "w%d" % (i % 31), "formula": None,
                    "data_type": "s", "style_id": None}} for i in range(20000)]
        finder = readable.Finder([{{"name": "data", "sheet_state": "visible", "merge_cells": [],
                                   "cells": foreign}}])
        return book, sheet, finder

    def searches(book, sheet, finder):
        """Answers of searches that run on the pool, in a form that compares."""
        rsheet = finder.sheets[0]
        rcells = rsheet.cells
        return {{
            "regex": [c.letter for c in sheet.find_cells_by_regex("^v1$")][:50],
            "regex count": len(sheet.find_cells_by_regex("^v(1|2)$")),
            "str": len(sheet.find_cells_by_str("v36")),
            "first": sheet.find_cell_by_regex("^v3[0-9]$").letter,
            "range": len(sheet.get_cells_by_range(10, 500, 5, 50)),
            "between": len(sheet.find_cells_between_regex("^v5$", "^v9$")),
            "cells": len(sheet.cells),
            "readable": len(readable.find_cells_by_regex("^w7$", rcells)),
            "readable sheet": len(rsheet.find_cells_range_rows(3, 300)),
            "readable first": rsheet.find_cell_by_str("w30").letter,
            "document cells": len(json.loads(book.to_json())["sheets"][0]["cells"]),
        }}
''')
namespace = {}
exec(WORKLOAD, namespace)
build, searches = namespace["build"], namespace["searches"]


def expected_answers():
    """The same answers, worked out in Python."""
    values = {(1 + i // WIDTH, 1 + i % WIDTH): "v%d" % (i % 37) for i in range(N)}
    letter = lambda rc: vellox.get_letter_coordinate(*rc)
    ordered = sorted(values)
    starts = [rc for rc in ordered if values[rc] == "v5"]
    ends = [rc for rc in ordered if values[rc] == "v9" and rc > starts[0]]
    return {
        "regex": [letter(rc) for rc in ordered if values[rc] == "v1"][:50],
        "regex count": sum(v in ("v1", "v2") for v in values.values()),
        "str": sum(v == "v36" for v in values.values()),
        "first": letter(next(rc for rc in ordered if values[rc] in {"v%d" % k for k in range(30, 37)})),
        "range": sum(10 <= r <= 500 and 5 <= c <= 50 for r, c in values),
        "between": sum(starts[0][0] <= r <= ends[0][0] for r, c in values),
        "cells": N,
        "readable": sum(i % 31 == 7 for i in range(20000)),
        "readable sheet": sum(3 <= 1 + i // 50 <= 300 for i in range(20000)),
        "readable first": vellox.get_letter_coordinate(1 + 30 // 50, 1 + 30 % 50),
        "document cells": N,
    }


@pytest.fixture(scope="module")
def data():
    book, sheet, finder = build()
    answers = searches(book, sheet, finder)  # the pool runs here, in this process
    assert answers == expected_answers()
    return book, sheet, finder, answers


def wait(pid, timeout=TIMEOUT):
    """Exit status of a forked child, killing it if it does not end in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail(f"the forked child did not finish in {timeout} s")


def test_forked_child_searches_serialises_and_exits(data):
    book, sheet, finder, answers = data
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: report through the pipe, never return into pytest
        status = 1
        try:
            os.close(r)
            result = searches(book, sheet, finder)
            # the child's own changes, through the allocator and the locks it inherited
            sheet.cell(N, 1, "child")
            sheet.delete_rows(1, 1)
            result["after delete"] = sheet.max_row
            result["to_dict sheets"] = len(book.to_dict()["sheets"])
            os.write(w, json.dumps(result).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(w)
    with os.fdopen(r) as pipe:
        out = pipe.read()
    assert wait(pid) == 0
    result = json.loads(out)
    assert result.pop("after delete") == N - 1
    assert result.pop("to_dict sheets") == 1
    assert result == answers
    # the parent's pool and records are untouched by the child
    assert searches(book, sheet, finder) == answers


_shared = {}


def _search_in_worker(k):
    """Runs in a process of the multiprocessing pool (forked, so it has the
    parent's objects)."""
    sheet, finder = _shared["sheet"], _shared["finder"]
    return (len(sheet.find_cells_by_regex(f"^v{k}$")),
            len(readable.find_cells_by_str(f"w{k}", finder.sheets[0].cells)),
            json.loads(_shared["book"].to_json())["sheets"][0]["name"])


def test_multiprocessing_pool_with_fork_finishes(data):
    book, sheet, finder, _ = data
    _shared.update(book=book, sheet=sheet, finder=finder)
    want = [(sum(i % 37 == k for i in range(N)), sum(i % 31 == k for i in range(20000)), "big") for k in range(8)]
    assert _search_in_worker(0) == want[0]  # the pool runs in the parent right before the fork
    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(2) as pool:
        assert pool.map_async(_search_in_worker, range(8)).get(timeout=TIMEOUT) == want


def run_child(code, timeout=TIMEOUT):
    return subprocess.run([sys.executable, "-c", WORKLOAD + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


def test_process_on_one_processor_searches_correctly():
    # bound before the pool exists, so the pool has one thread: the caller;
    # then bound again after a pool of two ran, so the workers share one processor
    proc = run_child("""
        import os
        cpus = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpus[0]})
        book, sheet, finder = build()
        first = searches(book, sheet, finder)
        os.sched_setaffinity(0, set(cpus))
        searches(book, sheet, finder)
        os.sched_setaffinity(0, {cpus[-1]})
        second = searches(book, sheet, finder)
        print(json.dumps([first, second]))
    """)
    assert proc.returncode == 0, proc.stderr
    first, second = json.loads(proc.stdout)
    assert first == expected_answers()
    assert second == first


@pytest.mark.parametrize("scenario", ["after a search", "during searches in daemon threads"])
def test_interpreter_exits_promptly_after_the_pool_ran(scenario):
    code = """
        book, sheet, finder = build()
        searches(book, sheet, finder)
    """
    if scenario != "after a search":
        code += """
        import threading, time
        rsheet = finder.sheets[0]
        rcells = rsheet.cells
        def forever(k):
            while True:
                if k == 0:
                    searches(book, sheet, finder)
                # searches that release the interpreter: at exit, a thread
                # is most likely inside one of them
                readable.find_cells_by_regex("^w7$", rcells)
                rsheet.find_cells_by_str("w3")
        for k in range(4):
            threading.Thread(target=forever, args=(k,), daemon=True).start()
        time.sleep(0.5)
        """
    code += """
        print("done", flush=True)
    """
    started = time.monotonic()
    proc = run_child(code, timeout=TIMEOUT)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "done"
    # no assertion on how long it took: a hang runs into the timeout above
    print(f"exit {scenario}: {time.monotonic() - started:.1f} s")
