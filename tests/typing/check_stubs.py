"""Checked by `mypy --strict` (make test-ecosystem), never run: the types that
the stubs give the public surface, and misuses they must reject."""
import datetime
from typing import TYPE_CHECKING, Any, assert_type

import vellox
from vellox import readable

if TYPE_CHECKING:  # a name for type checkers only
    from vellox._vellox import DocumentDict


def book_and_sheets() -> None:
    book = vellox.Book()
    sheet = book.add_sheet("S", sheet_state="hidden")
    assert_type(book.sheets, list[vellox.Sheet])
    assert_type(book.get_sheet_index(0), vellox.Sheet | None)
    assert_type(book.copy_sheet(sheet), vellox.Sheet)
    assert_type(book.to_json(), str)
    doc = book.to_dict()
    assert_type(doc, "DocumentDict")
    first = doc["sheets"][0]
    assert_type(first["merge_cells"], list[list[int]])
    assert_type(first["cells"][0]["value"], str | int | float | bool | None)
    assert_type(first["cells"][0].get("formula"), str | None)
    assert_type(first["row_dimensions"]["default_height"], float)

    cell = sheet.cell(1, 2, "x")
    assert_type(cell, vellox.Cell)
    assert_type(cell.value, str)
    assert_type(cell.formula, str | None)
    cell.formula = "=A1"
    cell.set_value_datetime(datetime.datetime(2024, 1, 1))
    cell.value = None  # type: ignore[assignment]
    cell.set_value_bool(1)  # type: ignore[arg-type]
    sheet.cell(True, 1)  # bool is an int: accepted, as at run time
    assert_type(sheet.merge_cells, list[tuple[int, int, int, int]])
    assert_type(sheet.comments[0].coordinate, tuple[int, int])
    assert_type(sheet.find_value_by_coords(1, 1), str | None)
    assert_type(sheet.get_cells_by_range(start_row=2), list[vellox.Cell])
    assert_type(sheet.get_height_by_row(1), float)
    sheet.find_cell_by_coords(1, 1)  # type: ignore[attr-defined]
    assert_type(vellox.get_letter_coordinate(1, 1), str)
    assert_type(vellox.DEFAULT_ROW_HEIGHT, float)


class Report(vellox.Service):
    def summary_0(self, sheets: list[vellox.Sheet], /, **kwargs: Any) -> list[vellox.Sheet]:
        sheets.append(self._add_sheet("Summary"))
        return sheets


def services() -> None:
    report = Report(conn_db=object())
    assert_type(report, Report)
    assert_type(report.summary_0([]), list[vellox.Sheet])
    assert_type(report._sheets, list[vellox.Sheet])
    assert_type(report._get_sheet_name("Summary"), vellox.Sheet | None)
    Report()  # type: ignore[call-arg]


def readable_data() -> None:
    finder = readable.create_finder([{"name": "S", "sheet_state": "visible", "merge_cells": [], "cells": []}])
    assert_type(finder, readable.Finder)
    sheet = finder.find_sheet_by_regex("^S")
    assert_type(sheet, readable.ReadableSheet | None)
    assert sheet is not None
    assert_type(sheet.find_values_by_col_rows(1, range(1, 5)), list[str])
    assert_type(sheet.find_cells_between_regex("a", "b"), list[readable.ReadableCell])
    assert_type(readable.find_cell_by_str("x", sheet.cells), readable.ReadableCell | None)
    assert_type(finder.get_sheets_with_names(("S",)), list[readable.ReadableSheet])
    readable.find_cells_by_str("x", (1, 2))  # type: ignore[arg-type]  # a list, not a tuple
    sheet.cells[0].hidden_value  # type: ignore[attr-defined]
