"""Excel files: write a vellox document to .xlsx, and search an openpyxl
workbook with the :mod:`vellox.readable` machinery.

:func:`write_xlsx` writes a Book or a Service with vellox's own writer, which
needs nothing else; :func:`to_workbook` and the reading functions need openpyxl
(``pip install 'vellox[xlsx]'``), imported when first used.

Writing (:func:`write_xlsx`, :func:`to_workbook`) takes a :class:`~vellox.Book`,
a :class:`~vellox.Service`, the document JSON text or its dictionary form (any
mapping) and
carries over, per sheet:

- the name and the state ("visible", "hidden" or "veryHidden");
- every cell with a value, by its data-type code: texts ("s") stay texts even
  when they start with "=", numbers ("n") become numbers, booleans ("b")
  booleans, date-times ("d") Excel date-times, and formula cells ("f") their
  formula (a leading "=" is added when missing);
- merged ranges, row heights and hidden rows, column widths and hidden columns,
  the default row height and column width (a size that is no size — null,
  NaN, infinite or negative — gives the module's default);
- comments with their authors (several comments on one cell are joined into
  the one comment a cell can have in a spreadsheet file).

Texts that XML cannot hold (control characters, a carriage return) are
written as spreadsheet programs store them, as ``_xHHHH_``; a text that
holds such a form itself has its underscore written as ``_x005F_``.

Cells without a value (and without a formula), hidden values and style names
have no place in the file and are left out; so are the values and comments of
the cells that a merged range covers, except its top-left cell, as in any
spreadsheet program. A merged range that overlaps another, which spreadsheet
programs refuse, is left out by :func:`write_xlsx`: the ranges are taken in
reading order of their top-left cells (then as given) and one that overlaps a
range kept before it is dropped. Sheet names are made acceptable to
spreadsheet programs: characters that a sheet name cannot hold become "_",
names are cut to 31 characters as spreadsheet programs count them (UTF-16
units, so a character beyond the basic plane counts twice and is never cut in
half), and an empty or repeated name gets a number. What the format cannot
hold (a position outside the grid, a text longer than 32 767 characters)
raises ValueError; a file that cannot be written raises OSError and leaves
nothing behind. The path is a str, bytes or path-like object, as for the os
functions.

Reading (:func:`create_finder`, :func:`load_finder`, :func:`sheet_fields`,
:func:`cell_fields`) turns openpyxl worksheets and cells into the foreign sheet
and cell fields that :mod:`vellox.readable` converts, so an .xlsx file read by
openpyxl is searched with a :class:`~vellox.readable.Finder`.
"""

from __future__ import annotations

import datetime
import importlib
import json
import math
import os
import re
from collections.abc import Iterable, Mapping
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING, Any, TypeAlias, TypedDict

from vellox import _vellox, load_document
from vellox.readable import Finder
from vellox.readable import create_finder as _create_finder

if TYPE_CHECKING:
    from openpyxl.workbook.workbook import Workbook
    from openpyxl.worksheet.worksheet import Worksheet

    from vellox._vellox import CellDict, DocumentDict, SheetDict

__all__ = [
    "Document",
    "ForeignCellFields",
    "ForeignSheetFields",
    "cell_fields",
    "create_finder",
    "load_finder",
    "sheet_fields",
    "to_workbook",
    "write_xlsx",
]


class _Lazy:
    """A module imported at its first use: writing a Book needs no openpyxl."""

    def __init__(self, name: str) -> None:
        self._name = name
        self._module: ModuleType | None = None

    def __getattr__(self, attr: str) -> Any:
        if self._module is None:
            try:
                self._module = importlib.import_module(self._name)
            except ImportError as e:
                raise ImportError(
                    f"this part of vellox.xlsx needs openpyxl; install it with: pip install 'vellox[xlsx]' ({e})"
                ) from e
        return getattr(self._module, attr)


openpyxl: Any = _Lazy("openpyxl")

# What the writer accepts as a document.
Document: TypeAlias = _vellox.Book | _vellox.Service | str | Mapping[str, Any]

# The grid of a spreadsheet file.
MAX_ROW = 1048576
MAX_COLUMN = 16384

_SHEET_STATES = {s.lower(): s for s in ("visible", "hidden", "veryHidden")}
_BAD_TITLE_CHARS = re.compile(r"[\\/*?:\[\]]")
_MAX_TITLE = 31


class ForeignCellFields(TypedDict):
    """The fields of one cell as :mod:`vellox.readable` reads them."""

    row: int
    column: int
    value: object
    formula: str | None
    data_type: str
    style_id: int | None


class ForeignSheetFields(TypedDict):
    """The fields of one sheet as :mod:`vellox.readable` reads them."""

    name: str
    sheet_state: str
    merge_cells: list[list[int]]
    cells: list[ForeignCellFields]


# --------------------------------------------------------------------------
# writing


def write_xlsx(document: Document, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Path:
    """Write ``document`` to the .xlsx file ``path`` and return the path.

    ``document`` is a Book, a Service, the document JSON or its mapping.
    """
    target = os.fspath(path)
    _vellox._write_xlsx(_native_source(document), target)
    return Path(os.fsdecode(target))


def _native_source(document: Document) -> _vellox.Book | _vellox.Service:
    """What the native writer takes for ``document``: a Book or a Service as
    it is, the document JSON and its dictionary loaded into a new Book."""
    if isinstance(document, (_vellox.Book, _vellox.Service)):
        return document
    if isinstance(document, str) or (isinstance(document, dict) and "sheets" in document):
        return load_document(document)
    if isinstance(document, Mapping) and "sheets" in document:
        # the loader reads dictionaries only: another mapping is copied
        return load_document(dict(document))
    raise TypeError(
        "expected a Book, a Service, the document JSON or its dictionary, "
        f"not {type(document).__qualname__!r}"
    )


def to_workbook(document: Document) -> Workbook:
    """Build an openpyxl workbook holding ``document`` (see the module help)."""
    doc = _as_dict(document)
    sheets = doc["sheets"]
    if not sheets:
        raise ValueError("a spreadsheet file needs at least one sheet; the document has none")
    wb: Workbook = openpyxl.Workbook()
    wb.remove(wb.worksheets[0])  # the default sheet
    used: set[str] = set()
    for sheet in sheets:
        _write_sheet(wb, sheet, _sheet_title(sheet["name"], used))
    visible = [i for i, ws in enumerate(wb.worksheets) if ws.sheet_state == "visible"]
    if not visible:
        raise ValueError("a spreadsheet file needs at least one visible sheet")
    wb.active = visible[0]
    return wb


def _as_dict(document: Document) -> DocumentDict:
    if isinstance(document, (_vellox.Book, _vellox.Service)):
        return document.to_dict()
    if isinstance(document, str):
        loaded: DocumentDict = json.loads(document)
        return loaded
    if isinstance(document, Mapping) and "sheets" in document:
        return document  # type: ignore[return-value]  # shape checked as it is read
    raise TypeError(
        "expected a Book, a Service, the document JSON or its dictionary, "
        f"not {type(document).__qualname__!r}"
    )


def _sheet_title(name: str, used: set[str]) -> str:
    title = _utf16_prefix(_BAD_TITLE_CHARS.sub("_", name), _MAX_TITLE).strip("'") or "Sheet"
    base, n = title, 1
    while title.lower() in used:
        n += 1
        suffix = f" ({n})"
        title = _utf16_prefix(base, _MAX_TITLE - len(suffix)) + suffix
    used.add(title.lower())
    return title


def _utf16_prefix(text: str, units: int) -> str:
    """The longest start of ``text`` of at most ``units`` UTF-16 units; a
    character beyond the basic plane takes two and is never split."""
    used = 0
    for i, ch in enumerate(text):
        used += 2 if ord(ch) > 0xFFFF else 1
        if used > units:
            return text[:i]
    return text


def _check_position(what: str, row: int, column: int) -> None:
    if not (1 <= row <= MAX_ROW and 1 <= column <= MAX_COLUMN):
        raise ValueError(
            f"{what} at row {row}, column {column} lies outside a spreadsheet's grid "
            f"(rows 1 to {MAX_ROW}, columns 1 to {MAX_COLUMN})"
        )


def _write_sheet(wb: Workbook, sheet: SheetDict, title: str) -> None:
    from openpyxl.comments import Comment as _OpenpyxlComment
    from openpyxl.utils import get_column_letter
    from openpyxl.worksheet.dimensions import SheetFormatProperties

    ws = wb.create_sheet(title=title)
    state = _SHEET_STATES.get(sheet["sheet_state"].lower())
    if state is None:
        raise ValueError(
            f"sheet {sheet['name']!r}: state {sheet['sheet_state']!r} is none of "
            "'visible', 'hidden' and 'veryHidden'"
        )
    ws.sheet_state = state

    for cell in sheet["cells"]:
        _write_cell(ws, cell)

    comments: dict[tuple[int, int], tuple[list[str], list[str]]] = {}
    for c in sheet["comments"]:
        _check_position("a comment", c["row"], c["column"])
        texts, authors = comments.setdefault((c["row"], c["column"]), ([], []))
        texts.append(c["text"])
        if c["author"] not in authors:
            authors.append(c["author"])
    for (row, column), (texts, authors) in comments.items():
        ws.cell(row=row, column=column).comment = _OpenpyxlComment("\n\n".join(texts), ", ".join(authors))

    # merged last: merging clears every cell of a range but its top-left one
    for start_row, end_row, start_col, end_col in sheet["merge_cells"]:
        r1, r2 = sorted((start_row, end_row))
        c1, c2 = sorted((start_col, end_col))
        _check_position("a merged range", r1, c1)
        _check_position("a merged range", r2, c2)
        ws.merge_cells(start_row=r1, start_column=c1, end_row=r2, end_column=c2)

    rows = sheet["row_dimensions"]
    cols = sheet["column_dimensions"]
    # a default that is no size (null, NaN, infinite, negative) is the module's
    default_height = rows["default_height"] if _is_size(rows["default_height"]) else _vellox.DEFAULT_ROW_HEIGHT
    default_width = cols["default_width"] if _is_size(cols["default_width"]) else _vellox.DEFAULT_COLUMN_WIDTH
    ws.sheet_format = SheetFormatProperties(
        defaultRowHeight=default_height,
        customHeight=True,
        defaultColWidth=default_width,
    )
    for key, rd in rows.get("rows", {}).items():
        row = int(key)
        _check_position("a row height", row, 1)
        dim = ws.row_dimensions[row]
        if _is_size(rd["height"]):
            dim.height = rd["height"]
        dim.hidden = rd["hidden"]
    for key, cd in cols.get("columns", {}).items():
        col = int(key)
        _check_position("a column width", 1, col)
        cdim = ws.column_dimensions[get_column_letter(col)]
        # openpyxl gives every column record a width; an unusable one falls
        # back to the sheet's default
        cdim.width = cd["width"] if _is_size(cd["width"]) else default_width
        cdim.hidden = cd["hidden"]


def _is_size(value: float | None) -> bool:
    return value is not None and math.isfinite(value) and value >= 0


def _write_cell(ws: Worksheet, cell: CellDict) -> None:
    value = cell["value"]
    formula = cell.get("formula")
    code = cell["data_type"]
    if code == "f" and formula is not None:
        _check_position("a cell", cell["row"], cell["column"])
        ws.cell(row=cell["row"], column=cell["column"]).value = (
            formula if formula.startswith("=") else "=" + formula
        )
        return
    if value is None:
        return
    _check_position("a cell", cell["row"], cell["column"])
    target = ws.cell(row=cell["row"], column=cell["column"])
    if code == "d" and isinstance(value, str):
        moment = _parse_datetime(value)
        if moment is not None:
            target.value = moment
            return
    target.value = value
    if isinstance(value, str):
        # openpyxl reads a text starting with "=" as a formula; a text is a text
        target.data_type = "s"


def _parse_datetime(text: str) -> datetime.datetime | None:
    # the document writes "YYYY-MM-DDTHH:MM:SS" with an optional fraction of up
    # to nine digits; Python keeps microseconds
    head, _, fraction = text.partition(".")
    try:
        moment = datetime.datetime.fromisoformat(head)
    except ValueError:
        return None  # a year outside 1 to 9999: kept as the text it is
    if fraction:
        moment = moment.replace(microsecond=int(fraction[:6].ljust(6, "0")))
    return moment


# --------------------------------------------------------------------------
# reading


def cell_fields(cell: Any) -> ForeignCellFields:
    """The foreign-cell fields of an openpyxl cell.

    A formula cell gives its formula text and no value (openpyxl keeps no
    computed value unless the workbook was loaded with ``data_only=True``).
    """
    value = cell.value
    code = cell.data_type
    formula: str | None = None
    if code == "f":
        # ArrayFormula and DataTableFormula objects carry their text apart
        formula = value if isinstance(value, str) else getattr(value, "text", None) or str(value)
        value = None
    return {
        "row": cell.row,
        "column": cell.column,
        "value": value,
        "formula": formula,
        "data_type": code,
        "style_id": getattr(cell, "style_id", None),
    }


def sheet_fields(worksheet: Any) -> ForeignSheetFields:
    """The foreign-sheet fields of an openpyxl worksheet; cells without a value
    are left out. Read-only worksheets (``load_workbook(read_only=True)``) know
    neither their state nor their merged ranges: they read as visible and
    unmerged."""
    merged = getattr(worksheet, "merged_cells", None)
    ranges = [] if merged is None else [[r.min_row, r.max_row, r.min_col, r.max_col] for r in merged.ranges]
    return {
        "name": worksheet.title,
        "sheet_state": getattr(worksheet, "sheet_state", "visible"),
        "merge_cells": ranges,
        "cells": [cell_fields(c) for c in _existing_cells(worksheet) if c.value is not None],
    }


def _existing_cells(worksheet: Any) -> Iterable[Any]:
    # the cells the sheet holds, never the empty positions between them: a
    # worksheet keeps its cells in a dict; a read-only one reads the rows of
    # its file, whatever dimension the file states
    cells = getattr(worksheet, "_cells", None)
    if isinstance(cells, dict):
        return list(cells.values())
    if hasattr(worksheet, "reset_dimensions"):
        worksheet.reset_dimensions()
    return (c for row in worksheet.iter_rows() for c in row)


def create_finder(workbook: Workbook | Iterable[Any]) -> Finder:
    """A Finder over the worksheets of an openpyxl workbook (chart sheets are
    left out), or over an iterable of worksheets."""
    worksheets = workbook.worksheets if isinstance(workbook, openpyxl.Workbook) else workbook
    return _create_finder([sheet_fields(ws) for ws in worksheets])


def load_finder(path: str | os.PathLike[str]) -> Finder:
    """Read the .xlsx file ``path`` and return a Finder over its worksheets.

    The file is read natively (openpyxl is not used), giving the Finder that
    :func:`create_finder` gives over ``openpyxl.load_workbook(path)``. A file
    that cannot be opened raises OSError; a malformed or hostile one raises
    ValueError naming the file and the part."""
    return _vellox._load_xlsx(path)
