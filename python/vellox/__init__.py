"""vellox: spreadsheet workbooks in memory, fast cell searches and a base
class for report services, implemented in C++.

Build a workbook with :class:`Book` (or a :class:`Service` subclass), fill
its sheets and cells, and take the result as one JSON document with
``to_json()`` or as Python objects with ``to_dict()``. Search cells with the
``find_*`` methods of a sheet, or read data produced by another library
through :mod:`vellox.readable`.
"""

from vellox import _vellox
from vellox._vellox import *  # noqa: F401,F403
from vellox._vellox import readable  # noqa: F401  (also registered as vellox.readable)

__all__ = list(_vellox.__all__)
__version__ = _vellox.__version__
