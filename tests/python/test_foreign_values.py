"""A foreign cell's typed value converts as its text form would."""

import pytest

from vellox import readable

TYPED = [
    0.0, -0.0, 5.0, -5.0, 0.1, 1e-7, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
    1e20, 2147483647.0, -2147483648.0, 2147483648.0, 1.5, float("inf"), float("-inf"), float("nan"),
    1 / 3, 9007199254740993.0, True, False, 0, -1, 2**31 - 1, 2**31, -(2**31) - 1, 2**53 + 1, 2**63 - 1, -(2**63),
]


def converted(value, data_type, style_id=0):
    cell = {"row": 1, "column": 1, "value": value, "formula": None, "data_type": data_type, "style_id": style_id}
    sheet = {"name": "S", "sheet_state": "visible", "merge_cells": [], "cells": [cell]}
    return readable.create_finder([sheet]).sheets[0].get_cells_by_range()[0]


def seen(cell):
    return repr(cell.value), cell.data_type, cell.style


@pytest.mark.parametrize("value", TYPED, ids=repr)
@pytest.mark.parametrize("data_type", ["n", "b", "d", "zz"])
def test_typed_value_converts_as_its_text(value, data_type):
    text = converted(value, "s").value  # the text form, kept as text under "s"
    assert seen(converted(value, data_type)) == seen(converted(text, data_type))


@pytest.mark.parametrize("style_id", [0, "0", 17, "a style far longer than thirty-two bytes", None])
def test_style_reads_back(style_id):
    assert converted(1, "n", style_id).style == (None if style_id is None else str(style_id))


def test_int_beyond_64_bits_raises_as_before():
    with pytest.raises(OverflowError):
        converted(10**19, "n")
