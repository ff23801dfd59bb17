"""vellox: spreadsheet workbooks in memory, fast cell searches and a base
class for report services, implemented in C++.

Build a workbook with :class:`Book` (or a :class:`Service` subclass), fill
its sheets and cells, and take the result as one JSON document with
``to_json()`` or as Python objects with ``to_dict()``; :func:`load_document`
turns either back into a book. Search cells with the ``find_*`` methods of a
sheet, or read data produced by another library through
:mod:`vellox.readable`. Every object pickles by value (see
:mod:`vellox._pickling`), so workbooks and search results cross process
boundaries.
"""

from vellox import _vellox
from vellox._vellox import *  # noqa: F401,F403
from vellox._vellox import readable  # noqa: F401  (also registered as vellox.readable)
from vellox._document import load_document
from vellox import _pickling  # noqa: F401  (registers the picklers)

__all__ = list(_vellox.__all__) + ["load_document"]
__version__ = _vellox.__version__
