"""Cell values: the parse of text into a value kind (through `cell.value`),
the text form of each kind, and the typed `set_value_*` setters."""
import datetime
import math
import random
import struct
from decimal import Decimal

import pytest

KINDS = ("empty", "numeric", "integer", "bool", "datetime")


@pytest.fixture
def cell(sheet):
    return sheet.cell(1, 1)


def kind_of(cell):
    """The value kind as the predicates report it; "text" when none holds."""
    kinds = [k for k in KINDS if getattr(cell, "is_value_" + k)]
    assert len(kinds) <= 1, kinds
    return kinds[0] if kinds else "text"


def plain(x):
    """Shortest round-trip digits of a float, written without an exponent."""
    text = format(Decimal(repr(x)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


# --- parse of text -------------------------------------------------------------

# text, text form, data type, kind
PARSE = [
    # empty
    ("", "", "s", "empty"),
    # booleans: the whole text, upper-cased by the full Unicode rules
    ("TRUE", "true", "b", "bool"),
    ("true", "true", "b", "bool"),
    ("tRUE", "true", "b", "bool"),
    ("False", "false", "b", "bool"),
    ("falſe", "false", "b", "bool"),       # long s upper-cases to "S"
    (" true", " true", "s", "text"),
    ("true ", "true ", "s", "text"),
    ("yes", "yes", "s", "text"),
    # integers: optional sign, ASCII digits, signed 32-bit range
    ("1", "1", "n", "integer"),
    ("+7", "7", "n", "integer"),
    ("007", "7", "n", "integer"),
    ("-0", "0", "n", "integer"),
    ("2147483647", "2147483647", "n", "integer"),
    ("-2147483648", "-2147483648", "n", "integer"),
    ("2147483648", "2147483648", "n", "numeric"),
    ("-2147483649", "-2147483649", "n", "numeric"),
    ("+", "+", "s", "text"),
    ("-", "-", "s", "text"),
    ("++1", "++1", "s", "text"),
    (" 1", " 1", "s", "text"),
    ("1 ", "1 ", "s", "text"),
    ("١٢", "١٢", "s", "text"),              # non-ASCII digits
    ("１", "１", "s", "text"),
    # floating point
    ("1.0", "1", "n", "numeric"),
    ("1.5", "1.5", "n", "numeric"),
    (".5", "0.5", "n", "numeric"),
    ("5.", "5", "n", "numeric"),
    ("-.5", "-0.5", "n", "numeric"),
    ("+1.25", "1.25", "n", "numeric"),
    ("1e3", "1000", "n", "numeric"),
    ("1E+2", "100", "n", "numeric"),
    ("-2.5E-3", "-0.0025", "n", "numeric"),
    ("0.1", "0.1", "n", "numeric"),
    ("0.30000000000000004", "0.30000000000000004", "n", "numeric"),
    ("9007199254740993", "9007199254740992", "n", "numeric"),   # nearest double
    ("1e21", "1000000000000000000000", "n", "numeric"),
    ("1e-7", "0.0000001", "n", "numeric"),
    ("1e400", "inf", "n", "numeric"),
    ("-1e400", "-inf", "n", "numeric"),
    ("1e-400", "0", "n", "numeric"),
    ("nan", "NaN", "n", "numeric"),
    ("NaN", "NaN", "n", "numeric"),
    ("-nan", "NaN", "n", "numeric"),
    ("inf", "inf", "n", "numeric"),
    ("+INF", "inf", "n", "numeric"),
    ("-inf", "-inf", "n", "numeric"),
    ("Infinity", "inf", "n", "numeric"),
    ("-iNfInItY", "-inf", "n", "numeric"),
    ("infinit", "infinit", "s", "text"),
    ("infinityy", "infinityy", "s", "text"),
    (" nan", " nan", "s", "text"),
    ("1,5", "1,5", "s", "text"),
    ("1_000", "1_000", "s", "text"),
    ("0x10", "0x10", "s", "text"),
    ("1e", "1e", "s", "text"),
    ("e3", "e3", "s", "text"),
    (".", ".", "s", "text"),
    ("1.2.3", "1.2.3", "s", "text"),
    ("1e1.5", "1e1.5", "s", "text"),
    ("1e+-3", "1e+-3", "s", "text"),
    # date and time: "%Y-%m-%d %H:%M:%S", the whole text, valid dates only
    ("2024-02-29 23:59:59", "2024-02-29 23:59:59", "d", "datetime"),
    ("1999-12-31 00:00:00", "1999-12-31 00:00:00", "d", "datetime"),
    ("2023-02-29 00:00:00", "2023-02-29 00:00:00", "s", "text"),
    ("2024-13-01 00:00:00", "2024-13-01 00:00:00", "s", "text"),
    ("2024-01-01 24:00:00", "2024-01-01 24:00:00", "s", "text"),
    ("2024-01-01", "2024-01-01", "s", "text"),
    ("2024-01-01T10:00:00", "2024-01-01T10:00:00", "s", "text"),
    ("2024-01-01 10:00:00 x", "2024-01-01 10:00:00 x", "s", "text"),
    # text keeps its original spelling, not the upper-cased form
    ("Straße", "Straße", "s", "text"),
    ("Total", "Total", "s", "text"),
]


@pytest.mark.parametrize("text, shown, data_type, kind", PARSE, ids=[repr(p[0]) for p in PARSE])
def test_parse_of_text(cell, text, shown, data_type, kind):
    cell.value = text
    assert cell.value == shown
    assert cell.data_type == data_type
    assert kind_of(cell) == kind
    assert cell.formula is None
    assert cell.is_formula is False


def test_parse_replaces_previous_kind(cell):
    # Each assignment reparses from scratch: nothing of the previous kind stays.
    for text, data_type, kind in [("12", "n", "integer"), ("x", "s", "text"), ("1.5", "n", "numeric"),
                                  ("true", "b", "bool"), ("", "s", "empty"),
                                  ("2024-02-29 23:59:59", "d", "datetime"), ("7", "n", "integer")]:
        cell.value = text
        assert (cell.data_type, kind_of(cell)) == (data_type, kind), text


# --- text form of numbers -------------------------------------------------------

@pytest.mark.parametrize("number, shown", [
    (1.0, "1"),
    (1.5, "1.5"),
    (0.1, "0.1"),
    (100.0, "100"),
    (5, "5"),
    (-0.0, "-0"),
    (0.0, "0"),
    (1e21, "1000000000000000000000"),
    (1e22, "10000000000000000000000"),
    (1e-7, "0.0000001"),
    (123456789.125, "123456789.125"),
    (2.0**53, "9007199254740992"),
    (1.7976931348623157e308, "17976931348623157" + "0" * 292),
    (5e-324, "0." + "0" * 323 + "5"),
    (math.nan, "NaN"),
    (-math.nan, "NaN"),
    (math.inf, "inf"),
    (-math.inf, "-inf"),
])
def test_number_text_form(cell, number, shown):
    cell.set_value_number(number)
    assert cell.value == shown
    assert cell.data_type == "n"
    assert kind_of(cell) == "numeric"


def test_number_text_form_is_shortest_round_trip(cell):
    # Random bit patterns cover every exponent; the text must be the shortest
    # digits that read back to the same float, and never use an exponent.
    rng = random.Random(20240229)
    numbers = [rng.uniform(-1e6, 1e6) for _ in range(300)]
    numbers += [round(rng.uniform(-1000, 1000), rng.randrange(6)) for _ in range(300)]
    while len(numbers) < 2000:
        x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(x):
            numbers.append(x)
    wrong = []
    for x in numbers:
        cell.set_value_number(x)
        text = cell.value
        if text != plain(x) or float(text) != x:
            wrong.append((repr(x), text))
    assert wrong[:10] == []


def test_parsed_number_text_is_shortest_round_trip(cell):
    rng = random.Random(7)
    for _ in range(300):
        x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if not math.isfinite(x):
            continue
        cell.value = repr(x)
        assert cell.value == plain(x), repr(x)


# --- typed setters ---------------------------------------------------------------

class FloatLike:
    def __float__(self):
        return 2.25


class IndexLike:
    def __index__(self):
        return 42


@pytest.mark.parametrize("method, argument, shown, data_type, kind", [
    ("set_value_number", 2.5, "2.5", "n", "numeric"),
    ("set_value_number", 5, "5", "n", "numeric"),          # integral, still a Number
    ("set_value_number", True, "1", "n", "numeric"),
    ("set_value_number", FloatLike(), "2.25", "n", "numeric"),
    ("set_value_integer", 7, "7", "n", "integer"),
    ("set_value_integer", 0, "0", "n", "integer"),
    ("set_value_integer", 2**31 - 1, "2147483647", "n", "integer"),
    ("set_value_integer", -2**31, "-2147483648", "n", "integer"),
    ("set_value_integer", IndexLike(), "42", "n", "integer"),
    ("set_value_bool", True, "true", "b", "bool"),
    ("set_value_bool", False, "false", "b", "bool"),
    ("set_value_datetime", datetime.datetime(2024, 1, 2, 3, 4, 5), "2024-01-02 03:04:05", "d", "datetime"),
])
def test_typed_setters(cell, method, argument, shown, data_type, kind):
    cell.formula = "=X1"
    assert getattr(cell, method)(argument) is None
    assert cell.value == shown
    assert cell.data_type == data_type
    assert kind_of(cell) == kind
    assert cell.formula is None
    assert cell.is_formula is False


class MyDateTime(datetime.datetime):
    pass


@pytest.mark.parametrize("value, shown", [
    (datetime.datetime(2024, 1, 2, 3, 4, 5), "2024-01-02 03:04:05"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 120000), "2024-01-02 03:04:05.120"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 1000), "2024-01-02 03:04:05.001"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 999000), "2024-01-02 03:04:05.999"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 500000), "2024-01-02 03:04:05.500"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 123456), "2024-01-02 03:04:05.123456"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 100), "2024-01-02 03:04:05.000100"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 1), "2024-01-02 03:04:05.000001"),
    (datetime.datetime(1, 1, 1), "0001-01-01 00:00:00"),
    (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31 23:59:59.999999"),
    (MyDateTime(2020, 2, 29, 12, 0, 0, 250000), "2020-02-29 12:00:00.250"),
])
def test_datetime_text_form(cell, value, shown):
    cell.set_value_datetime(value)
    assert cell.value == shown
    assert cell.data_type == "d"
    assert cell.is_value_datetime is True


@pytest.mark.parametrize("method, argument, error, message", [
    ("set_value_number", "1", TypeError, None),
    ("set_value_number", None, TypeError, None),
    ("set_value_integer", 1.5, TypeError, None),
    ("set_value_integer", "1", TypeError, None),
    ("set_value_integer", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("set_value_integer", -2**31 - 1, OverflowError, "out of range integral type conversion attempted"),
    ("set_value_bool", 1, TypeError, "argument 'value': 'int' object cannot be cast as 'bool'"),
    ("set_value_bool", 0, TypeError, "argument 'value': 'int' object cannot be cast as 'bool'"),
    ("set_value_bool", None, TypeError, "argument 'value': 'NoneType' object cannot be cast as 'bool'"),
    ("set_value_bool", "true", TypeError, "argument 'value': 'str' object cannot be cast as 'bool'"),
    ("set_value_datetime", datetime.date(2024, 1, 2), TypeError,
     "argument 'value': 'date' object cannot be cast as 'datetime'"),
    ("set_value_datetime", "2024-01-02 00:00:00", TypeError,
     "argument 'value': 'str' object cannot be cast as 'datetime'"),
    ("set_value_datetime", datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc), TypeError,
     "argument 'value': expected a datetime without tzinfo"),
])
def test_typed_setter_errors_leave_cell_unchanged(cell, method, argument, error, message):
    cell.value = "keep"
    cell.formula = "=A2"
    with pytest.raises(error) as excinfo:
        getattr(cell, method)(argument)
    if message is not None:
        assert str(excinfo.value) == message
    if error is TypeError:
        assert str(excinfo.value).startswith("argument 'value': ")
    assert cell.value == "keep"
    assert cell.formula == "=A2"
    assert cell.data_type == "f"


def test_nan_number_is_numeric(cell):
    cell.set_value_number(float("nan"))
    assert cell.value == "NaN"
    assert cell.is_value_numeric is True
    assert cell.is_value_integer is False
