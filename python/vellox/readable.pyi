# Type information for vellox.readable, the submodule that the extension
# creates and registers in sys.modules (there is no readable.py).
#
# `cells` and `sheets` arguments are plain lists whose items are either this
# module's ReadableCell objects or foreign objects: anything with the
# attributes (or, for a dict, the keys) row, column, value, formula, data_type,
# style_id for a cell, and name, sheet_state, merge_cells, cells for a sheet.
# A list of such mixed items has no better static type than list[Any]; the
# protocols below say what the fields are for code that builds them.

from collections.abc import Sequence
from typing import Any, Protocol, SupportsIndex, final, type_check_only

__all__ = [
    "Finder",
    "ReadableSheet",
    "ReadableCell",
    "create_finder",
    "find_cell_by_coords",
    "find_value_by_coords",
    "find_cell_by_regex",
    "find_cell_by_str",
    "find_cell_by_letter",
    "find_cells_by_regex",
    "find_cells_by_str",
    "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex",
    "find_cells_multi_regex",
    "find_cells_between_regex",
    "find_cells_range_rows",
    "find_cells_range_cols",
    "find_values_by_col_rows",
    "find_values_by_row_cols",
]

@type_check_only
class ForeignCell(Protocol):
    # numbers may also come as floats or digit texts; values of other types
    # are read through str()
    @property
    def row(self) -> object: ...
    @property
    def column(self) -> object: ...
    @property
    def value(self) -> object: ...
    @property
    def formula(self) -> object: ...
    @property
    def data_type(self) -> object: ...
    @property
    def style_id(self) -> object: ...

@type_check_only
class ForeignSheet(Protocol):
    @property
    def name(self) -> object: ...
    @property
    def sheet_state(self) -> object: ...
    @property
    def merge_cells(self) -> object: ...
    @property
    def cells(self) -> list[Any]: ...

@final
class ReadableCell:
    # generated: ReadableCell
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
        """The text form of the value."""
    @property
    def formula(self) -> str | None:
        """The formula, or None."""
    @property
    def style(self) -> str | None:
        """The style id, or None."""
    # end generated

@final
class ReadableSheet:
    # generated: ReadableSheet
    @property
    def name(self) -> str:
        """The sheet's name."""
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
    def cells(self) -> list[ReadableCell]:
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
    ) -> list[ReadableCell]:
        """The cells of a block of rows and columns, row-major; a bound left out is the grid's edge."""
    def find_cell_by_coords(self, row: SupportsIndex, col: SupportsIndex) -> ReadableCell | None:
        """The cell at (row, col), or None."""
    def find_value_by_coords(self, row: SupportsIndex, col: SupportsIndex) -> str | None:
        """The text of the value at (row, col), or None."""
    def find_cell_by_regex(self, regex: str) -> ReadableCell | None:
        """The first cell whose value the pattern finds, or None."""
    def find_cell_by_str(self, value: str) -> ReadableCell | None:
        """The first cell whose value is the text, or None."""
    def find_cell_by_letter(self, letter: str) -> ReadableCell | None:
        """The cell at an A1 reference, or None."""
    def find_cells_by_regex(self, regex: str) -> list[ReadableCell]:
        """The cells whose value the pattern finds."""
    def find_cells_by_str(self, value: str) -> list[ReadableCell]:
        """The cells whose value is the text."""
    def find_cells_for_rows_by_regex(self, regex: str, col_stop: SupportsIndex) -> list[ReadableCell]:
        """The cells up to column col_stop whose value the pattern finds."""
    def find_cells_for_cols_by_regex(self, regex: str, row_stop: SupportsIndex) -> list[ReadableCell]:
        """The cells up to row row_stop whose value the pattern finds."""
    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[ReadableCell]:
        """The marks of the blocks, in turn: a before_regex match, then the next after_regex match."""
    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[ReadableCell]:
        """The cells of the rows from the first before_regex match to the next after_regex match."""
    def find_cells_range_rows(self, start_row: SupportsIndex, end_row: SupportsIndex) -> list[ReadableCell]:
        """The cells of rows start_row to end_row."""
    def find_cells_range_cols(self, start_col: SupportsIndex, end_col: SupportsIndex) -> list[ReadableCell]:
        """The cells of columns start_col to end_col."""
    def find_values_by_col_rows(self, col: SupportsIndex, rows: Sequence[SupportsIndex]) -> list[str]:
        """The texts of the values of column col in the rows."""
    def find_values_by_row_cols(self, row: SupportsIndex, cols: Sequence[SupportsIndex]) -> list[str]:
        """The texts of the values of row row in the columns."""
    # end generated

@final
class Finder:
    # generated: Finder
    def __new__(cls, sheets: list[Any]) -> Finder:
        """The sheets of a list of foreign sheet objects."""
    @property
    def sheets(self) -> list[ReadableSheet]:
        """The sheets, in order."""
    def get_sheet_index(self, idx: SupportsIndex) -> ReadableSheet | None:
        """The sheet at a position, from 0, or None."""
    def find_sheet_by_name(self, name: str) -> ReadableSheet | None:
        """The first sheet of that name, or None."""
    def find_sheet_by_regex(self, pattern: str) -> ReadableSheet | None:
        """The first sheet whose name the pattern finds, or None."""
    def get_sheets_with_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """The sheets whose name is in the list."""
    def get_sheets_without_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """The sheets whose name is not in the list."""
    # end generated

# generated: functions
def create_finder(sheets: list[Any]) -> Finder:
    """A Finder over a list of foreign sheet objects, as Finder(sheets) makes it."""
def find_cell_by_coords(row: SupportsIndex, col: SupportsIndex, cells: list[Any]) -> ReadableCell | None:
    """The cell at (row, col), or None."""
def find_value_by_coords(row: SupportsIndex, col: SupportsIndex, cells: list[Any]) -> str | None:
    """The text of the value at (row, col), or None."""
def find_cell_by_regex(regex: str, cells: list[Any]) -> ReadableCell | None:
    """The first cell whose value the pattern finds, or None."""
def find_cell_by_str(value: str, cells: list[Any]) -> ReadableCell | None:
    """The first cell whose value is the text, or None."""
def find_cell_by_letter(letter: str, cells: list[Any]) -> ReadableCell | None:
    """The cell at an A1 reference, or None."""
def find_cells_by_regex(regex: str, cells: list[Any]) -> list[ReadableCell]:
    """The cells whose value the pattern finds."""
def find_cells_by_str(value: str, cells: list[Any]) -> list[ReadableCell]:
    """The cells whose value is the text."""
def find_cells_for_rows_by_regex(regex: str, col_stop: SupportsIndex, cells: list[Any]) -> list[ReadableCell]:
    """The cells up to column col_stop whose value the pattern finds."""
def find_cells_for_cols_by_regex(regex: str, row_stop: SupportsIndex, cells: list[Any]) -> list[ReadableCell]:
    """The cells up to row row_stop whose value the pattern finds."""
def find_cells_multi_regex(before_regex: str, after_regex: str, cells: list[Any]) -> list[ReadableCell]:
    """The marks of the blocks, in turn: a before_regex match, then the next after_regex match."""
def find_cells_between_regex(before_regex: str, after_regex: str, cells: list[Any]) -> list[ReadableCell]:
    """The cells of the rows from the first before_regex match to the next after_regex match."""
def find_cells_range_rows(start_row: SupportsIndex, end_row: SupportsIndex, cells: list[Any]) -> list[ReadableCell]:
    """The cells of rows start_row to end_row."""
def find_cells_range_cols(start_col: SupportsIndex, end_col: SupportsIndex, cells: list[Any]) -> list[ReadableCell]:
    """The cells of columns start_col to end_col."""
def find_values_by_col_rows(col: SupportsIndex, rows: Sequence[SupportsIndex], cells: list[Any]) -> list[str]:
    """The texts of the values of column col in the rows."""
def find_values_by_row_cols(row: SupportsIndex, cols: Sequence[SupportsIndex], cells: list[Any]) -> list[str]:
    """The texts of the values of row row in the columns."""
# end generated
