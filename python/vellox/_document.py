"""Rebuilding a workbook from its document: the output of ``to_json()`` or
``to_dict()``."""

import json
from typing import Any

from vellox import _vellox

# The kinds of Python objects the dictionary form is made of.
_JSON_LEAVES = (str, int, float, bool, type(None))


def load_document(document: "str | dict[str, Any]") -> "_vellox.Book":
    """load_document(document)
    --

    A new :class:`Book` rebuilt from a document: the text that ``to_json()``
    returns, or the dictionary that ``to_dict()`` returns. Its ``to_json()``
    gives that text again, byte for byte. The book is new and independent:
    it shares nothing with the book that wrote the document.

    A document that cannot be read (hand-edited or cut short, a member of
    the wrong type, a key missing or unknown, a row above 4294967295 or a
    column above 65535, cells out of row-major order or given twice) raises
    ValueError naming the key path, as in ``sheets[0].cells[12].row``, and for
    a text the byte offset. Nothing is built then.

    Member order and white space are free; the order of the cells is not,
    since the book could not write the document back as it was. (A sheet
    whose cells were shared with a copy through ``copy_sheet`` and then
    renumbered by ``delete_rows`` or ``delete_cols`` in the copy lists them
    out of order or twice: its document does not load, while a pickle of
    the book does.)

    What the document does not tell apart comes back as the document says
    it: a number that is not finite (written null) comes back as NaN, a
    date-time under a code other than "d" (written as a string) as a text.
    Pickling keeps these apart as well.
    """
    if isinstance(document, str):
        return _vellox._load_document(document)
    if isinstance(document, dict):
        try:
            text = json.dumps(document, ensure_ascii=False, separators=(",", ":"))
        except (TypeError, ValueError, RecursionError) as exc:
            raise ValueError(_not_json(document, exc)) from exc
        return _vellox._load_document(text, positions=False)
    raise TypeError(
        f"load_document() takes the str of to_json() or the dict of to_dict(), not '{type(document).__qualname__}'"
    )


def _not_json(document: Any, exc: BaseException) -> str:
    """The message for a dictionary that json cannot write: the path of the
    first value that is not a str, number, bool, None, list, tuple or dict."""
    seen: set[int] = set()
    stack: list[tuple[str, Any]] = [("", document)]
    while stack:
        path, value = stack.pop()
        if isinstance(value, _JSON_LEAVES):
            continue
        if isinstance(value, (dict, list, tuple)):
            if id(value) in seen:
                return f"{path or 'document'}: the document refers back to itself"
            seen.add(id(value))
            if isinstance(value, dict):
                items = [(f"{path}.{k}" if path else str(k), v) for k, v in value.items()]
            else:
                items = [(f"{path}[{i}]", v) for i, v in enumerate(value)]
            stack.extend(reversed(items))
            continue
        return (
            f"{path or 'document'}: a '{type(value).__qualname__}' cannot be part of a document"
            " (expected str, int, float, bool, None, list or dict)"
        )
    return f"document: {exc}"
