# Type information for the package: it re-exports the extension's names.
from vellox import _vellox as _vellox
from vellox import readable as readable
from vellox._vellox import *
from vellox._document import load_document as load_document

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
    "load_document",
]
