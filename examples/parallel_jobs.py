"""Jobs that run in worker processes: building reports and searching .xlsx
files. The user guide (docs/guide.md, "Processes and clusters") runs them in
a process pool and on a Dask cluster.

A function that a process pool or a cluster runs must be importable by the
worker processes (with the spawn start method each worker imports it afresh),
so the jobs live in a module of their own rather than in the script that
submits them. Whatever they return travels back pickled: vellox objects
pickle by value, so a Book, a Service subclass or a list of ReadableCell
objects arrives as a new, independent copy.
"""

from __future__ import annotations

import os
from typing import Any

import vellox
from vellox import xlsx
from vellox.readable import ReadableCell


class RegionReport(vellox.Service):
    """A report service; pickles by its own class, so it must be importable
    too. `conn_db` travels with it (here a plain dict of settings)."""

    def summary_0(self, sheets: list[Any], /, **kwargs: Any) -> None:
        region = kwargs["region"]
        sheet = self._add_sheet(region)
        sheet.cell(1, 1, "Region")
        sheet.cell(1, 2, region)
        total = 0
        for day, units in enumerate(sheets, start=1):
            sheet.cell(day + 1, 1, f"2024-01-{day:02d} 00:00:00")  # a date-time
            sheet.cell(day + 1, 2, str(units))
            total += units
        sheet.cell(len(sheets) + 2, 1, "Total")
        sheet.cell(len(sheets) + 2, 2, str(total))
        sheet.add_merge_cells(1, 1, 2, 3)


def daily_units(region: str) -> list[int]:
    """Made-up figures, the same in every process."""
    seed = sum(map(ord, region))
    return [(seed * day) % 97 for day in range(1, 29)]


def build_report(region: str) -> vellox.Book:
    """One report as a Book (the book is pickled back to the caller)."""
    report = RegionReport({"region": region})
    report.summary_0(daily_units(region), region=region)
    book = vellox.Book()
    for sheet in report._sheets:
        book.copy_sheet(sheet).name = sheet.name
    return book


def build_service(region: str) -> RegionReport:
    """One report as the service itself (pickled back by its own class)."""
    report = RegionReport({"region": region, "pid": os.getpid()})
    report.summary_0(daily_units(region), region=region)
    return report


def find_cells(path: str, pattern: str) -> list[ReadableCell]:
    """The cells of every sheet of the .xlsx file `path` that match `pattern`
    (case-insensitive), as read-only cells (pickled back by value)."""
    finder = xlsx.load_finder(path)
    found: list[ReadableCell] = []
    for sheet in finder.sheets:
        found.extend(sheet.find_cells_by_regex(pattern))
    return found
