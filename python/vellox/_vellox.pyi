# Type information for the compiled extension vellox._vellox.
#
# Parameter types follow the conversions of the binding layer: row and column
# numbers take any integer-like object (SupportsIndex), floats take anything
# float() would, flags take a real bool, texts a str. The classes other than
# Service cannot be subclassed (and, apart from Book, not instantiated either:
# sheets, cells and comments are only ever handed out by a workbook).

import datetime
import os
from typing import Any, Final, Literal, NotRequired, Self, SupportsIndex, TypedDict, final, type_check_only

from typing_extensions import disjoint_base

from . import readable as readable

__all__ = [
    "__version__",
    "Service",
    "Book",
    "Sheet",
    "Cell",
    "Comment",
    "version",
    "column_number_to_letter",
    "get_letter_coordinate",
    "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH",
    "readable",
]

__version__: Final[str]
DEFAULT_ROW_HEIGHT: Final[float]
DEFAULT_COLUMN_WIDTH: Final[float]

# The module's functions, and the private entry points of the package (not in
# __all__) behind vellox.load_document, pickling and vellox.xlsx.
# generated: functions
def version() -> str:
    """Returns the version of the underlying skarnel library.

    Returns
    -------
    version : str
      The version of the underlying skarnel library.
    """
def column_number_to_letter(col: SupportsIndex) -> str:
    """Преобразование номера колонки в букву."""
def get_letter_coordinate(row: SupportsIndex, col: SupportsIndex) -> str:
    """Преобразование номера колонки в координату."""
def _load_document(document: str | bytes, positions: bool = True) -> Book:
    """A new Book from a document JSON text (str). Faults raise ValueError naming the key path and, with
    positions, the byte offset.
    """
def _pickle_dump(obj: Any) -> bytes:
    """The exact form of a record as bytes: the document of a Book, Service, Sheet,
    ReadableSheet or Finder, the cell object of a Cell or ReadableCell, the comment object of a Comment.
    """
def _pickle_load(kind: str, data: str | bytes, into: Any | None = None) -> Any:
    """A new record of the class named by kind from its exact form;
    a Service's sheets are appended to `into`.
    """
def _write_xlsx(workbook: Book | Service, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
    """Writes the sheets of a Book or a Service to the .xlsx file path."""
def _load_xlsx(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> readable.Finder:
    """Reads the .xlsx file at path into a Finder."""
def _stub_entries() -> list[tuple[Any, ...]]:
    """The declarations of the callables, as the stubs show them."""
# end generated

# The dictionary form of the document JSON, as to_dict() returns it.

@type_check_only
class CellDict(TypedDict):
    row: int
    column: int
    # Empty -> None, Text and DateTime ("YYYY-MM-DDTHH:MM:SS[.fff]") -> str,
    # Integer -> int, Number -> float (None when infinite or NaN), Bool -> bool
    value: str | int | float | bool | None
    formula: NotRequired[str]
    data_type: Literal["s", "n", "b", "d", "f"]
    style_id: NotRequired[str]
    hidden_value: NotRequired[str]

@type_check_only
class RowDimensionDict(TypedDict):
    row_num: int
    height: float | None
    hidden: bool
    collapsed: bool
    level: int

@type_check_only
class ColumnDimensionDict(TypedDict):
    col_num: int
    width: float | None
    hidden: bool
    collapsed: bool
    level: int

@type_check_only
class RowDimensionsDict(TypedDict):
    # keyed by the row number in decimal ("3"), not by int
    rows: NotRequired[dict[str, RowDimensionDict]]
    default_height: float

@type_check_only
class ColumnDimensionsDict(TypedDict):
    columns: NotRequired[dict[str, ColumnDimensionDict]]
    default_width: float

@type_check_only
class CommentDict(TypedDict):
    row: int
    column: int
    author: str
    text: str

@type_check_only
class SheetDict(TypedDict):
    name: str
    sheet_state: str
    # start row, end row, start column, end column
    merge_cells: list[list[int]]
    cells: list[CellDict]
    row_dimensions: RowDimensionsDict
    column_dimensions: ColumnDimensionsDict
    comments: list[CommentDict]

@type_check_only
class DocumentDict(TypedDict):
    sheets: list[SheetDict]

@final
class Cell:
    # generated: Cell
    @property
    def row(self) -> int:
        """The row number, from 1."""
    @property
    def column(self) -> int:
        """The column number, from 1."""
    @property
    def letter(self) -> str:
        """The cell's A1 reference."""
    @property
    def data_type(self) -> str:
        """The type code of the value: "s", "n", "b", "d" or "f"."""
    @property
    def is_formula(self) -> bool:
        """Whether the cell holds a formula."""
    @property
    def is_value_bool(self) -> bool:
        """Whether the value is a boolean."""
    @property
    def is_value_numeric(self) -> bool:
        """Whether the value is a decimal number."""
    @property
    def is_value_integer(self) -> bool:
        """Whether the value is an integer."""
    @property
    def is_value_datetime(self) -> bool:
        """Whether the value is a date and time."""
    @property
    def is_value_empty(self) -> bool:
        """Whether the cell has no value."""
    @property
    def value(self) -> str:
        """The text form of the value; a text assigned is parsed into a value."""
    @value.setter
    def value(self, value: str) -> None: ...
    @property
    def formula(self) -> str | None:
        """The formula, or None."""
    @formula.setter
    def formula(self, value: str) -> None: ...
    @property
    def style(self) -> str | None:
        """The style id, or None."""
    @style.setter
    def style(self, value: str) -> None: ...
    @property
    def hidden_value(self) -> str | None:
        """A text kept with the cell and never shown, or None."""
    @hidden_value.setter
    def hidden_value(self, value: str) -> None: ...
    def set_value_number(self, value: float) -> None:
        """Sets a decimal number as the value."""
    def set_value_integer(self, value: SupportsIndex) -> None:
        """Sets an integer as the value."""
    def set_value_bool(self, value: bool) -> None:
        """Sets a boolean as the value."""
    def set_value_datetime(self, value: datetime.datetime) -> None:
        """Sets a naive date and time as the value."""
    # end generated

@final
class Comment:
    # generated: Comment
    @property
    def author(self) -> str:
        """The comment's author."""
    @author.setter
    def author(self, val: str) -> None: ...
    @property
    def text(self) -> str:
        """The comment's text."""
    @text.setter
    def text(self, val: str) -> None: ...
    @property
    def coordinate(self) -> tuple[int, int]:
        """(row, column) of the commented cell."""
    @property
    def row(self) -> int:
        """The row of the commented cell."""
    @property
    def column(self) -> int:
        """The column of the commented cell."""
    # end generated

@final
class Sheet:
    # generated: Sheet
    @property
    def sheet_state(self) -> str:
        """The sheet's state: "visible", "hidden" or another."""
    @property
    def max_row(self) -> int:
        """The highest row number of a cell, or 0 without cells."""
    @property
    def max_column(self) -> int:
        """The highest column number of a cell, or 0 without cells."""
    @property
    def cells(self) -> list[Cell]:
        """The cells, in row-major order."""
    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges: (start_row, end_row, start_col, end_col) each."""
    def get_value_cell(self, row: SupportsIndex, col: SupportsIndex) -> str:
        """The text of the value at (row, col); "" without a cell."""
    def get_cells_by_range(
        self,
        start_row: SupportsIndex | None = None,
        end_row: SupportsIndex | None = None,
        start_col: SupportsIndex | None = None,
        end_col: SupportsIndex | None = None,
    ) -> list[Cell]:
        """The cells of a block of rows and columns, row-major; a bound left out is the grid's edge."""
    @property
    def name(self) -> str:
        """The sheet's name."""
    @name.setter
    def name(self, name: str) -> None: ...
    @property
    def comments(self) -> list[Comment]:
        """The comments, in the order they were added."""
    def cell(self, row: SupportsIndex, col: SupportsIndex, value: str | None = None) -> Cell:
        """The cell at (row, col), made if missing; a value given is parsed and replaces the old one."""
    def set_sheet_state(self, state: str) -> None:
        """Sets the sheet's state."""
    def add_merge_cells(
        self,
        start_row: SupportsIndex,
        end_row: SupportsIndex,
        start_col: SupportsIndex,
        end_col: SupportsIndex,
    ) -> None:
        """Merges a range of cells."""
    def add_comment(self, row: SupportsIndex, col: SupportsIndex, text: str, author: str) -> None:
        """Adds a comment at (row, col)."""
    def set_height_row(self, row_num: SupportsIndex, val: float) -> None:
        """Sets the height of a row."""
    def set_hidden_row(self, row_num: SupportsIndex, val: bool) -> None:
        """Hides or shows a row."""
    def set_width_column(self, col_num: SupportsIndex, val: float) -> None:
        """Sets the width of a column."""
    def set_hidden_column(self, col_num: SupportsIndex, val: bool) -> None:
        """Hides or shows a column."""
    def get_height_by_row(self, row_num: SupportsIndex) -> float:
        """The height of a row (the default if never set)."""
    def get_hidden_by_row(self, row_num: SupportsIndex) -> bool:
        """Whether a row is hidden."""
    def get_width_by_column(self, col_num: SupportsIndex) -> float:
        """The width of a column (the default if never set)."""
    def get_hidden_by_column(self, col_num: SupportsIndex) -> bool:
        """Whether a column is hidden."""
    def delete_rows(self, idx: SupportsIndex, amount: SupportsIndex) -> None:
        """Deletes amount rows from row idx on; the rows below move up."""
    def delete_cols(self, idx: SupportsIndex, amount: SupportsIndex) -> None:
        """Deletes amount columns from column idx on; the columns to the right move left."""
    def find_value_by_coords(self, row: SupportsIndex, col: SupportsIndex) -> str | None:
        """The text of the value at (row, col), or None."""
    def find_cell_by_regex(self, regex: str) -> Cell | None:
        """The first cell whose value the pattern finds, or None."""
    def find_cell_by_str(self, value: str) -> Cell | None:
        """The first cell whose value is the text, or None."""
    def find_cell_by_letter(self, letter: str) -> Cell | None:
        """The cell at an A1 reference, or None."""
    def find_cells_by_regex(self, regex: str) -> list[Cell]:
        """The cells whose value the pattern finds."""
    def find_cells_by_str(self, value: str) -> list[Cell]:
        """The cells whose value is the text."""
    def find_cells_for_rows_by_regex(self, regex: str, col_stop: SupportsIndex) -> list[Cell]:
        """The cells up to column col_stop whose value the pattern finds."""
    def find_cells_for_cols_by_regex(self, regex: str, row_stop: SupportsIndex) -> list[Cell]:
        """The cells up to row row_stop whose value the pattern finds."""
    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """The marks of the blocks, in turn: a before_regex match, then the next after_regex match."""
    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """The cells of the rows from the first before_regex match to the next after_regex match."""
    def find_cells_range_rows(self, start_row: SupportsIndex, end_row: SupportsIndex) -> list[Cell]:
        """The cells of rows start_row to end_row."""
    def find_cells_range_cols(self, start_col: SupportsIndex, end_col: SupportsIndex) -> list[Cell]:
        """The cells of columns start_col to end_col."""
    # end generated

@final
class Book:
    # generated: Book
    def __new__(cls) -> Book:
        """A new workbook without sheets."""
    @property
    def sheets(self) -> list[Sheet]:
        """The sheets, in order."""
    def add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Adds a new sheet at the end."""
    def copy_sheet(self, sheet: Sheet) -> Sheet:
        """Adds a copy of a sheet at the end; the copy shares the cells and comments of the original."""
    def get_sheet_index(self, idx: SupportsIndex) -> Sheet | None:
        """The sheet at a position, from 0, or None."""
    def get_sheet_name(self, name: str) -> Sheet | None:
        """The first sheet of that name, or None."""
    def to_json(self) -> str:
        """The workbook as a JSON document."""
    def to_dict(self) -> DocumentDict:
        """The workbook as json.loads reads its document."""
    # end generated

# instances have a C layout of their own, so a class cannot derive from
# Service and another such base at once
@disjoint_base
class Service:
    # conn_db is kept for the subclass and never used by the base class; the
    # report hooks are for subclasses, and the base versions raise
    # NotImplementedError
    # generated: Service
    def __new__(cls, conn_db: Any) -> Self:
        """A service holding conn_db for its subclass, with a workbook of its own."""
    @property
    def _conn_db(self) -> Any:
        """The connection object given to the constructor."""
    def summary_0(self, sheets: list[Any], /, **kwargs: Any) -> object:
        """A report hook: subclasses implement it."""
    def _fmt_0(self, **kwargs: Any) -> object:
        """A formatting hook: subclasses implement it."""
    def __reduce__(self) -> tuple[Any, ...]:
        """Pickles the instance by value: its class, the arguments of __new__ (those of
        __getnewargs_ex__() or __getnewargs__() when the class defines one, else (conn_db,)), its sheets
        as a document and its __getstate__().
        """
    @property
    def _sheets(self) -> list[Sheet]:
        """The sheets, in order."""
    def _add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Adds a new sheet at the end."""
    def _copy_sheet(self, sheet: Sheet) -> Sheet:
        """Adds a copy of a sheet at the end; the copy shares the cells and comments of the original."""
    def _get_sheet_index(self, idx: SupportsIndex) -> Sheet | None:
        """The sheet at a position, from 0, or None."""
    def _get_sheet_name(self, name: str) -> Sheet | None:
        """The first sheet of that name, or None."""
    def to_json(self) -> str:
        """The workbook as a JSON document."""
    def to_dict(self) -> DocumentDict:
        """The workbook as json.loads reads its document."""
    # end generated
