"""Pickling of vellox objects, by value.

An object of this package is a handle on a shared record; a pickled one
carries a copy of the record's content, and unpickling (or ``copy.copy`` and
``copy.deepcopy``, which go the same way) makes a new, independent record:

- ``Book``: its document, in the exact form (below); the new book holds new
  sheets, cells and comments with the same content.
- ``Service`` and its subclasses: pickled by reference to their own class,
  as Python pickles instances. Unpickling calls
  ``cls.__new__(cls, *args, **kwargs)`` with what ``__getnewargs_ex__()`` or
  ``__getnewargs__()`` returns when the class defines one, otherwise
  ``(conn_db,)``; the sheets follow as a document; the state of
  ``__getstate__()`` (the instance ``__dict__`` by default) is restored by
  ``__setstate__`` or into ``__dict__``. ``conn_db`` therefore travels by
  value when it can be pickled (None, a DSN text, a dict of settings); a
  live connection cannot be, and pickling then fails with the connection's
  own error: a class that holds one defines ``__getnewargs__`` (for example
  returning its DSN) and reconnects in ``__setstate__`` or lazily.
  ``copy.copy`` keeps the same ``conn_db`` object; ``copy.deepcopy`` copies
  it deeply.
- ``Sheet`` and ``ReadableSheet``: the document of that one sheet; the new
  sheet belongs to no book (add it to one with ``copy_sheet``).
- ``Finder``: the document of its sheets, rebuilt as a new Finder.
- ``Cell``, ``ReadableCell``: every field of the record (row, column, value
  and its kind, data-type code, formula, style, hidden value); the new cell
  belongs to no sheet.
- ``Comment``: row, column, author and text; the new comment belongs to no
  sheet.

Records that two sheets share (``copy_sheet``) are pickled once per sheet:
after unpickling each sheet has its own.

The exact form is the document JSON with what the document leaves open
spelt out: numbers that are not finite as NaN, Infinity and -Infinity; a
date-time under a code other than "d" as {"date_time": ...}; a text under
"d" as {"text": ...}; a shared cell renumbered through another sheet with
its map key. It travels as UTF-8 bytes.
"""

import copyreg
from typing import Any

from vellox import _vellox
from vellox._vellox import Book, Cell, Comment, Service, Sheet
from vellox.readable import Finder, ReadableCell, ReadableSheet


def _load(kind: str, data: bytes) -> Any:
    """The reconstructor named in every pickle of a vellox record."""
    return _vellox._pickle_load(kind, data)


def _reducer(kind: str) -> Any:
    def reduce(obj: Any) -> tuple[Any, tuple[str, bytes]]:
        return _load, (kind, _vellox._pickle_dump(obj))

    reduce.__qualname__ = reduce.__name__ = f"reduce_{kind}"
    return reduce


# copyreg's table serves pickle and copy alike; the classes are final, so
# their exact types are all there is to register.
for _cls in (Book, Sheet, Cell, Comment, Finder, ReadableSheet, ReadableCell):
    copyreg.pickle(_cls, _reducer(_cls.__name__))


def _load_service(cls: type, args: tuple[Any, ...], kwargs: dict[str, Any], data: bytes) -> Any:
    service = cls.__new__(cls, *args, **kwargs)
    return _vellox._pickle_load("Service", data, service)


def reduce_service(service: Any) -> tuple[Any, ...]:
    """What ``Service.__reduce__`` returns (see the module docstring)."""
    kwargs: dict[str, Any] = {}
    if (getnewargs_ex := getattr(service, "__getnewargs_ex__", None)) is not None:
        args, kwargs = getnewargs_ex()
    elif (getnewargs := getattr(service, "__getnewargs__", None)) is not None:
        args = getnewargs()
    else:
        args = (service._conn_db,)
    data = _vellox._pickle_dump(service)
    return _load_service, (type(service), tuple(args), dict(kwargs), data), service.__getstate__()
