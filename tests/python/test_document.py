"""The document JSON of a workbook (`to_json`) and its dictionary form (`to_dict`)."""

import datetime as dt
import decimal
import json
import math
import random
import re
import struct

import pytest

from vellox import Book

NEW_SHEET_S = (
    '{"name":"S","sheet_state":"visible","merge_cells":[],"cells":[],'
    '"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},"comments":[]}'
)


def only_cell(book):
    """The text of the single cell object of the book's only sheet."""
    text = book.to_json()
    prefix = '{"sheets":[{"name":"S","sheet_state":"visible","merge_cells":[],"cells":['
    suffix = '],"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},"comments":[]}]}'
    assert text.startswith(prefix) and text.endswith(suffix), text
    return text[len(prefix):-len(suffix)]


def float_form(x):
    """Reference layout of a float: shortest round-trip digits, placed by magnitude."""
    if x == 0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    tup = decimal.Decimal(repr(abs(x))).normalize().as_tuple()
    digits = "".join(map(str, tup.digits))
    n = len(digits)
    p = n + tup.exponent  # value == 0.d1d2...dn * 10**p
    if n <= p <= 16:
        return sign + digits + "0" * (p - n) + ".0"
    if 0 < p <= 16:
        return sign + digits[:p] + "." + digits[p:]
    if -5 < p <= 0:
        return sign + "0." + "0" * (-p) + digits
    mantissa = digits[0] + ("." + digits[1:] if n > 1 else "")
    return f"{sign}{mantissa}e{p - 1}"


def iso(d):
    base = f"{d.year:04d}-{d.month:02d}-{d.day:02d}T{d.hour:02d}:{d.minute:02d}:{d.second:02d}"
    if d.microsecond == 0:
        return base
    if d.microsecond % 1000 == 0:
        return f"{base}.{d.microsecond // 1000:03d}"
    return f"{base}.{d.microsecond:06d}"


def strict(x):
    """A form in which 3 and 3.0, 0.0 and -0.0, and member orders all differ."""
    if x is None or isinstance(x, (bool, str)):
        return x
    if isinstance(x, int):
        return ("int", x)
    if isinstance(x, float):
        return ("float", repr(x))
    if isinstance(x, dict):
        return ("object", [(k, strict(v)) for k, v in x.items()])
    if isinstance(x, list):
        return [strict(v) for v in x]
    raise AssertionError(f"unexpected {type(x)!r}")


# --- fixed documents ------------------------------------------------------------------------


def test_worked_example():
    book = Book()
    sheet = book.add_sheet("Report")
    sheet.cell(1, 1, "Total")
    sheet.cell(1, 2, "12.5")
    sheet.add_merge_cells(1, 1, 2, 3)
    sheet.set_height_row(1, 30.0)
    sheet.add_comment(1, 1, "Check", "Ann")
    assert book.to_json() == (
        '{"sheets":[{"name":"Report","sheet_state":"visible","merge_cells":[[1,1,2,3]],'
        '"cells":[{"row":1,"column":1,"value":"Total","data_type":"s"},'
        '{"row":1,"column":2,"value":12.5,"data_type":"n"}],'
        '"row_dimensions":{"rows":{"1":{"row_num":1,"height":30.0,"hidden":false,"collapsed":false,"level":0}},'
        '"default_height":20.0},"column_dimensions":{"default_width":22.5},'
        '"comments":[{"row":1,"column":1,"author":"Ann","text":"Check"}]}]}'
    )


def test_empty_book():
    book = Book()
    assert book.to_json() == '{"sheets":[]}'
    assert book.to_dict() == {"sheets": []}


def test_new_sheet(book, sheet):
    assert book.to_json() == '{"sheets":[' + NEW_SHEET_S + "]}"
    assert book.to_dict() == {
        "sheets": [
            {
                "name": "S",
                "sheet_state": "visible",
                "merge_cells": [],
                "cells": [],
                "row_dimensions": {"default_height": 20.0},
                "column_dimensions": {"default_width": 22.5},
                "comments": [],
            }
        ]
    }


def test_sheets_in_list_order(book):
    book.add_sheet("B", "hidden")
    book.add_sheet("A")
    book.copy_sheet(book.sheets[0])
    assert [(s["name"], s["sheet_state"]) for s in book.to_dict()["sheets"]] == [
        ("B", "hidden"),
        ("A", "visible"),
        ("Sheet 3", "hidden"),
    ]


def test_cells_written_in_row_major_order(book, sheet):
    for r, c in [(2, 1), (1, 3), (1, 2)]:
        sheet.cell(r, c, f"{r}{c}")
    assert only_cell(book) == (
        '{"row":1,"column":2,"value":12,"data_type":"n"},'
        '{"row":1,"column":3,"value":13,"data_type":"n"},'
        '{"row":2,"column":1,"value":21,"data_type":"n"}'
    )


def test_merge_cells_written_verbatim(book, sheet):
    sheet.add_merge_cells(5, 2, 3, 1)
    sheet.add_merge_cells(0, 4294967295, 0, 65535)
    sheet.add_merge_cells(5, 2, 3, 1)
    assert '"merge_cells":[[5,2,3,1],[0,4294967295,0,65535],[5,2,3,1]],' in book.to_json()


def test_comments_written_in_order(book, sheet):
    sheet.add_comment(3, 2, "later", "bob")
    sheet.add_comment(1, 1, "", "")
    assert book.to_json().endswith(
        '"comments":[{"row":3,"column":2,"author":"bob","text":"later"},'
        '{"row":1,"column":1,"author":"","text":""}]}]}'
    )


# --- cell objects -------------------------------------------------------------------------


def _formula_cell(s):
    c = s.cell(1, 1, "3")
    c.formula = "=1+2"
    c.style = "bold"
    c.hidden_value = "h"


def _empty_style(s):
    s.cell(1, 1, "x").style = ""


def _hidden_only(s):
    s.cell(1, 1).hidden_value = "secret"


def _formula_then_value(s):
    c = s.cell(1, 1)
    c.formula = "=A2"
    c.value = "y"


def _formula_on_empty(s):
    s.cell(1, 1).formula = "=A2"


def _value_cleared_by_cell(s):
    s.cell(1, 1, "5")
    s.cell(1, 1)


@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda s: s.cell(1, 1), '{"row":1,"column":1,"value":null,"data_type":"s"}'),
        (lambda s: s.cell(1, 1, ""), '{"row":1,"column":1,"value":null,"data_type":"s"}'),
        (lambda s: s.cell(1, 1, "x"), '{"row":1,"column":1,"value":"x","data_type":"s"}'),
        (_formula_cell,
         '{"row":1,"column":1,"value":3,"formula":"=1+2","data_type":"f","style_id":"bold","hidden_value":"h"}'),
        (_empty_style, '{"row":1,"column":1,"value":"x","data_type":"s","style_id":""}'),
        (_hidden_only, '{"row":1,"column":1,"value":null,"data_type":"s","hidden_value":"secret"}'),
        (_formula_then_value, '{"row":1,"column":1,"value":"y","data_type":"s"}'),
        (_formula_on_empty, '{"row":1,"column":1,"value":null,"formula":"=A2","data_type":"f"}'),
        (_value_cleared_by_cell, '{"row":1,"column":1,"value":5,"data_type":"s"}'),
        (lambda s: s.cell(0, 0, "z"), '{"row":0,"column":0,"value":"z","data_type":"s"}'),
        (lambda s: s.cell(4294967295, 65535, "z"),
         '{"row":4294967295,"column":65535,"value":"z","data_type":"s"}'),
    ],
    ids=["empty", "empty_text", "text", "all_optional", "empty_style", "hidden_only", "formula_removed",
         "formula_on_empty", "code_s_integer", "zero", "top"],
)
def test_cell_object(book, sheet, build, expected):
    build(sheet)
    assert only_cell(book) == expected


@pytest.mark.parametrize(
    "build, value, data_type",
    [
        (lambda c: c.set_value_number(3.0), "3.0", "n"),
        (lambda c: c.set_value_number(3), "3.0", "n"),
        (lambda c: c.set_value_integer(3), "3", "n"),
        (lambda c: c.set_value_integer(-2147483648), "-2147483648", "n"),
        (lambda c: c.set_value_integer(2147483647), "2147483647", "n"),
        (lambda c: setattr(c, "value", "007"), "7", "n"),
        (lambda c: setattr(c, "value", "-0"), "0", "n"),
        (lambda c: setattr(c, "value", "1.0"), "1.0", "n"),
        (lambda c: setattr(c, "value", "2147483648"), "2147483648.0", "n"),
        (lambda c: setattr(c, "value", "1e3"), "1000.0", "n"),
        (lambda c: setattr(c, "value", "nan"), "null", "n"),
        (lambda c: setattr(c, "value", "-inf"), "null", "n"),
        (lambda c: c.set_value_number(math.nan), "null", "n"),
        (lambda c: c.set_value_number(math.inf), "null", "n"),
        (lambda c: c.set_value_number(-math.inf), "null", "n"),
        (lambda c: c.set_value_bool(True), "true", "b"),
        (lambda c: setattr(c, "value", "FALSE"), "false", "b"),
        (lambda c: setattr(c, "value", "2024-02-29 23:59:59"), '"2024-02-29T23:59:59"', "d"),
        (lambda c: setattr(c, "value", " 1"), '" 1"', "s"),
    ],
)
def test_value_encodings(book, sheet, build, value, data_type):
    build(sheet.cell(1, 1))
    assert only_cell(book) == f'{{"row":1,"column":1,"value":{value},"data_type":"{data_type}"}}'


# --- float form -------------------------------------------------------------------------------


FLOAT_CASES = [
    (20.0, "20.0"),
    (1.0, "1.0"),
    (0.0, "0.0"),
    (-0.0, "-0.0"),
    (-2.5, "-2.5"),
    (12.34, "12.34"),
    (22.5, "22.5"),
    (0.1, "0.1"),
    (0.30000000000000004, "0.30000000000000004"),
    (123456789.125, "123456789.125"),
    (1e15, "1000000000000000.0"),
    (1e15 + 0.5, "1000000000000000.5"),
    (2.0 ** 53, "9007199254740992.0"),
    (9999999999999998.0, "9999999999999998.0"),
    (1e16, "1e16"),
    (-1e16, "-1e16"),
    (1.5e16, "1.5e16"),
    (1e21, "1e21"),
    (1.234e33, "1.234e33"),
    (0.001234, "0.001234"),
    (-0.000123, "-0.000123"),
    (1e-5, "0.00001"),
    (1.5e-5, "0.000015"),
    (1e-6, "1e-6"),
    (1.5e-7, "1.5e-7"),
    (5e-324, "5e-324"),
    (1.7976931348623157e308, "1.7976931348623157e308"),
]


@pytest.mark.parametrize("x, text", FLOAT_CASES)
def test_float_form_of_number_values(book, sheet, x, text):
    assert float_form(x) == text  # the reference below agrees with the fixed cases
    sheet.cell(1, 1).set_value_number(x)
    assert only_cell(book) == f'{{"row":1,"column":1,"value":{text},"data_type":"n"}}'


@pytest.mark.parametrize("x, text", [(20.0, "20.0"), (1e16, "1e16"), (1e-5, "0.00001"), (-0.0, "-0.0"), (0.1, "0.1"),
                                     (math.nan, "null"), (math.inf, "null"), (-math.inf, "null")])
def test_float_form_of_heights_and_widths(book, sheet, x, text):
    sheet.set_height_row(2, x)
    sheet.set_width_column(3, x)
    out = book.to_json()
    assert f'"rows":{{"2":{{"row_num":2,"height":{text},"hidden":false,"collapsed":false,"level":0}}}}' in out
    assert f'"columns":{{"3":{{"col_num":3,"width":{text},"hidden":false,"collapsed":false,"level":0}}}}' in out


def test_float_form_over_many_magnitudes(book, sheet):
    rng = random.Random(20240305)
    values = []
    for e in range(-30, 31):
        for _ in range(12):
            digits = rng.randint(1, 10 ** rng.randint(1, 17))
            values.append(rng.choice([1, -1]) * float(f"{digits}e{e}"))
    for _ in range(300):
        bits = rng.getrandbits(64)
        x = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if math.isfinite(x):
            values.append(x)
    for i, x in enumerate(values, start=1):
        sheet.cell(i, 1).set_value_number(x)
    written = re.findall(r'"value":([^,]*),"data_type":"n"', book.to_json())
    assert len(written) == len(values)
    mismatches = [(x, w, float_form(x)) for x, w in zip(values, written) if w != float_form(x)]
    assert mismatches == []
    assert all(float(w) == x for x, w in zip(values, written))


# --- strings ---------------------------------------------------------------------------------


ESCAPES = [
    ('"', '\\"'),
    ("\\", "\\\\"),
    ("\b", "\\b"),
    ("\t", "\\t"),
    ("\n", "\\n"),
    ("\f", "\\f"),
    ("\r", "\\r"),
    ("\x00", "\\u0000"),
    ("\x01", "\\u0001"),
    ("\x0b", "\\u000b"),
    ("\x1a", "\\u001a"),
    ("\x1b", "\\u001b"),
    ("\x1f", "\\u001f"),
    ("\x7f", "\x7f"),
    ("/", "/"),
    ("'", "'"),
    ("é", "é"),
    ("日本", "日本"),
    ("😀", "😀"),
    ("\u2028", "\u2028"),
    ("\x80", "\x80"),
]


@pytest.mark.parametrize("raw, escaped", ESCAPES, ids=[repr(r) for r, _ in ESCAPES])
def test_string_escapes_everywhere(book, raw, escaped):
    s = book.add_sheet(f"n{raw}", f"s{raw}")
    c = s.cell(1, 1, f"x{raw}y")
    c.formula = f"={raw}"
    c.style = raw
    c.hidden_value = raw
    s.add_comment(1, 1, f"t{raw}", f"a{raw}")
    e = escaped
    assert book.to_json() == (
        f'{{"sheets":[{{"name":"n{e}","sheet_state":"s{e}","merge_cells":[],'
        f'"cells":[{{"row":1,"column":1,"value":"x{e}y","formula":"={e}","data_type":"f",'
        f'"style_id":"{e}","hidden_value":"{e}"}}],'
        f'"row_dimensions":{{"default_height":20.0}},"column_dimensions":{{"default_width":22.5}},'
        f'"comments":[{{"row":1,"column":1,"author":"a{e}","text":"t{e}"}}]}}]}}'
    )
    assert book.to_dict()["sheets"][0]["cells"][0]["value"] == f"x{raw}y"


def test_all_control_characters_round_trip(book, sheet):
    text = "x" + "".join(chr(i) for i in range(0x20)) + "\x7f\"\\/"
    sheet.cell(1, 1, text)
    out = book.to_json()
    assert all(ch not in out for ch in map(chr, range(0x20)))
    # Only the characters without a short escape use \u00XX, with lower-case hexadecimal digits.
    assert re.findall(r"\\u([0-9a-fA-F]{4})", out) == [f"{i:04x}" for i in range(0x20) if i not in (8, 9, 10, 12, 13)]
    assert json.loads(out)["sheets"][0]["cells"][0]["value"] == text


# --- date-times ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, text",
    [
        (dt.datetime(2024, 3, 5, 14, 30), "2024-03-05T14:30:00"),
        (dt.datetime(2024, 3, 5, 14, 30, 0, 250000), "2024-03-05T14:30:00.250"),
        (dt.datetime(2024, 3, 5, 14, 30, 0, 1), "2024-03-05T14:30:00.000001"),
        (dt.datetime(2024, 1, 2, 3, 4, 5, 120000), "2024-01-02T03:04:05.120"),
        (dt.datetime(2024, 1, 2, 3, 4, 5, 123456), "2024-01-02T03:04:05.123456"),
        (dt.datetime(2024, 1, 2, 3, 4, 5, 1000), "2024-01-02T03:04:05.001"),
        (dt.datetime(2024, 1, 2, 3, 4, 5, 10), "2024-01-02T03:04:05.000010"),
        (dt.datetime(1, 1, 1), "0001-01-01T00:00:00"),
        (dt.datetime(999, 12, 31, 23, 59, 59), "0999-12-31T23:59:59"),
        (dt.datetime(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999"),
    ],
)
def test_date_time_form(book, sheet, value, text):
    sheet.cell(1, 1).set_value_datetime(value)
    assert only_cell(book) == f'{{"row":1,"column":1,"value":"{text}","data_type":"d"}}'
    assert iso(value) == text


# --- dimensions --------------------------------------------------------------------------------


def test_dimension_objects(book, sheet):
    sheet.set_hidden_row(2, True)
    sheet.set_width_column(7, 3.25)
    sheet.set_hidden_column(7, True)
    out = book.to_json()
    assert (
        '"row_dimensions":{"rows":{"2":{"row_num":2,"height":20.0,"hidden":true,"collapsed":false,"level":0}},'
        '"default_height":20.0},'
        '"column_dimensions":{"columns":{"7":{"col_num":7,"width":3.25,"hidden":true,"collapsed":false,"level":0}},'
        '"default_width":22.5}'
    ) in out


def test_rows_and_columns_members_in_ascending_number_order(book, sheet):
    rng = random.Random(7)
    rows = rng.sample(range(0, 100000), 300) + [4294967295, 10, 9, 100, 2, 1]
    cols = rng.sample(range(0, 65536), 300) + [65535, 10, 9, 100, 2, 1]
    rows, cols = list(dict.fromkeys(rows)), list(dict.fromkeys(cols))
    for r in rows:
        sheet.set_height_row(r, r / 4)
    for c in cols:
        sheet.set_hidden_column(c, c % 2 == 0)
    doc = json.loads(book.to_json())["sheets"][0]
    row_keys = list(doc["row_dimensions"]["rows"])
    col_keys = list(doc["column_dimensions"]["columns"])
    assert row_keys == [str(r) for r in sorted(rows)]
    assert col_keys == [str(c) for c in sorted(cols)]
    assert all(v["row_num"] == int(k) and v["height"] == int(k) / 4 for k, v in doc["row_dimensions"]["rows"].items())
    assert all(v["col_num"] == int(k) and v["hidden"] == (int(k) % 2 == 0)
               for k, v in doc["column_dimensions"]["columns"].items())


def test_member_order(book, sheet):
    c = sheet.cell(1, 1, "v")
    c.formula = "=1"
    c.style = "s"
    c.hidden_value = "h"
    sheet.set_height_row(1, 1.0)
    sheet.set_width_column(1, 1.0)
    sheet.add_merge_cells(1, 1, 1, 1)
    sheet.add_comment(1, 1, "t", "a")
    pairs = json.loads(book.to_json(), object_pairs_hook=lambda p: p)
    assert [k for k, _ in pairs] == ["sheets"]
    sh = dict(pairs[0][1][0])
    assert [k for k, _ in pairs[0][1][0]] == [
        "name", "sheet_state", "merge_cells", "cells", "row_dimensions", "column_dimensions", "comments"]
    assert [k for k, _ in sh["cells"][0]] == [
        "row", "column", "value", "formula", "data_type", "style_id", "hidden_value"]
    assert [k for k, _ in sh["row_dimensions"]] == ["rows", "default_height"]
    assert [k for k, _ in dict(sh["row_dimensions"])["rows"][0][1]] == [
        "row_num", "height", "hidden", "collapsed", "level"]
    assert [k for k, _ in sh["column_dimensions"]] == ["columns", "default_width"]
    assert [k for k, _ in dict(sh["column_dimensions"])["columns"][0][1]] == [
        "col_num", "width", "hidden", "collapsed", "level"]
    assert [k for k, _ in sh["comments"][0]] == ["row", "column", "author", "text"]


# --- to_dict ---------------------------------------------------------------------------------------


def test_to_dict_equals_json_loads(book, sheet):
    sheet.set_height_row(3, 15.0)
    sheet.cell(1, 1).set_value_datetime(dt.datetime(2024, 3, 5, 14, 30))
    sheet.cell(1, 2)
    sheet.cell(2, 2).set_value_number(math.nan)
    got = book.to_dict()
    assert got == json.loads(book.to_json())
    assert list(got["sheets"][0]["row_dimensions"]["rows"]) == ["3"]
    values = [c["value"] for c in got["sheets"][0]["cells"]]
    assert values == ["2024-03-05T14:30:00", None, None]
    # A new document every call.
    got["sheets"].clear()
    assert len(book.to_dict()["sheets"]) == 1


def test_to_dict_hands_the_text_to_json_loads(book, sheet, monkeypatch):
    seen = []
    sentinel = object()

    def fake_loads(*args, **kwargs):
        seen.append((args, kwargs))
        return sentinel

    monkeypatch.setattr(json, "loads", fake_loads)
    assert book.to_dict() is sentinel
    monkeypatch.undo()
    assert seen == [((book.to_json(),), {})]


def test_to_dict_passes_json_errors_through(book, monkeypatch):
    class Boom(Exception):
        pass

    def failing_loads(text):
        raise Boom(text)

    monkeypatch.setattr(json, "loads", failing_loads)
    with pytest.raises(Boom, match=r'^\{"sheets":\[\]\}$'):
        book.to_dict()


@pytest.mark.parametrize("method", ["to_json", "to_dict"])
def test_methods_take_no_arguments(book, method):
    with pytest.raises(TypeError):
        getattr(book, method)(1)
    with pytest.raises(TypeError):
        getattr(book, method)(indent=1)


def test_document_follows_later_changes(book, sheet):
    cell = sheet.cell(1, 1, "a")
    first = book.to_json()
    cell.value = "b"
    sheet.name = "T"
    second = book.to_json()
    assert first != second
    assert json.loads(second)["sheets"][0]["name"] == "T"
    assert json.loads(second)["sheets"][0]["cells"][0]["value"] == "b"


# --- random round trip ----------------------------------------------------------------------------


TEXT_POOL = (
    [chr(i) for i in range(0x20)]
    + list("abcXYZ019 .,;:-_=+*()[]{}<>!?@#$%^&|~`'\"\\/")
    + ["\x7f", "é", "ß", "Ж", "日", "本", "😀", "\u2028", "\ufeff", "\x80", "\xa0"]
)


def rand_text(rng, max_len=12):
    return "".join(rng.choice(TEXT_POOL) for _ in range(rng.randint(0, max_len)))


def rand_float(rng):
    pick = rng.random()
    if pick < 0.1:
        return rng.choice([0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1.7976931348623157e308, 1e16, 1e-5])
    if pick < 0.4:
        return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
    if pick < 0.7:
        return round(rng.uniform(-1e6, 1e6), rng.randint(0, 6))
    return rng.uniform(-1, 1) * 10 ** rng.randint(-20, 25)


def rand_datetime(rng):
    d = dt.datetime(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28),
                    rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
    return d.replace(microsecond=rng.choice([0, 0, rng.randint(0, 999) * 1000, rng.randint(0, 999999)]))


def finite_or_none(x):
    return x if math.isfinite(x) else None


def fill_random_sheet(rng, book, n_cells):
    name = rand_text(rng)
    state = rng.choice(["visible", "hidden", "veryHidden", rand_text(rng)])
    sheet = book.add_sheet(name, state)
    cells = {}
    places = set()
    while len(places) < n_cells:
        places.add((rng.randint(0, 3000), rng.randint(0, 200)))
    places = list(places)
    rng.shuffle(places)
    for r, c in places:
        kind = rng.choice(["text", "integer", "integer_text", "number", "number_text", "bool", "datetime",
                           "datetime_text", "empty"])
        cell = sheet.cell(r, c)
        if kind == "text":
            text = "x" + rand_text(rng)
            sheet.cell(r, c, text)
            value, code = text, "s"
        elif kind == "integer":
            value, code = rng.randint(-2 ** 31, 2 ** 31 - 1), "n"
            cell.set_value_integer(value)
        elif kind == "integer_text":
            value, code = rng.randint(-2 ** 31, 2 ** 31 - 1), "n"
            cell.value = str(value)
        elif kind == "number":
            x = rand_float(rng)
            cell.set_value_number(x)
            value, code = finite_or_none(x), "n"
        elif kind == "number_text":
            x = rng.uniform(-1e9, 1e9)
            sheet.cell(r, c, repr(x))
            value, code = x, "n"
        elif kind == "bool":
            value, code = rng.random() < 0.5, "b"
            cell.set_value_bool(value)
        elif kind == "datetime":
            d = rand_datetime(rng)
            cell.set_value_datetime(d)
            value, code = iso(d), "d"
        elif kind == "datetime_text":
            d = rand_datetime(rng).replace(microsecond=0)
            sheet.cell(r, c, f"{d.year:04d}-{d.month:02d}-{d.day:02d} {d.hour:02d}:{d.minute:02d}:{d.second:02d}")
            value, code = iso(d), "d"
        else:
            sheet.cell(r, c, "")
            value, code = None, "s"
        entry = {"row": r, "column": c, "value": value}
        if rng.random() < 0.2:
            formula = "=" + rand_text(rng)
            cell.formula = formula
            entry["formula"] = formula
            code = "f"
        entry["data_type"] = code
        if rng.random() < 0.2:
            entry["style_id"] = rand_text(rng)
            cell.style = entry["style_id"]
        if rng.random() < 0.2:
            entry["hidden_value"] = rand_text(rng)
            cell.hidden_value = entry["hidden_value"]
        cells[(r, c)] = entry

    rows = {}
    for _ in range(rng.randint(0, 40)):
        r = rng.randint(0, 5000)
        rec = rows.setdefault(r, {"row_num": r, "height": 20.0, "hidden": False, "collapsed": False, "level": 0})
        if rng.random() < 0.5:
            h = rand_float(rng)
            sheet.set_height_row(r, h)
            rec["height"] = finite_or_none(h)
        else:
            rec["hidden"] = rng.random() < 0.5
            sheet.set_hidden_row(r, rec["hidden"])
    columns = {}
    for _ in range(rng.randint(0, 40)):
        c = rng.randint(0, 65535)
        rec = columns.setdefault(c, {"col_num": c, "width": 22.5, "hidden": False, "collapsed": False, "level": 0})
        if rng.random() < 0.5:
            w = rand_float(rng)
            sheet.set_width_column(c, w)
            rec["width"] = finite_or_none(w)
        else:
            rec["hidden"] = rng.random() < 0.5
            sheet.set_hidden_column(c, rec["hidden"])

    merges = []
    for _ in range(rng.randint(0, 10)):
        rng_range = [rng.randint(0, 4294967295), rng.randint(0, 4294967295), rng.randint(0, 65535), rng.randint(0, 65535)]
        sheet.add_merge_cells(*rng_range)
        merges.append(rng_range)
    comments = []
    for _ in range(rng.randint(0, 10)):
        com = {"row": rng.randint(0, 100), "column": rng.randint(0, 100), "author": rand_text(rng),
               "text": rand_text(rng, 40)}
        sheet.add_comment(com["row"], com["column"], com["text"], com["author"])
        comments.append(com)

    row_dims = {}
    if rows:
        row_dims["rows"] = {str(r): rows[r] for r in sorted(rows)}
    row_dims["default_height"] = 20.0
    col_dims = {}
    if columns:
        col_dims["columns"] = {str(c): columns[c] for c in sorted(columns)}
    col_dims["default_width"] = 22.5
    return sheet, {
        "name": name,
        "sheet_state": state,
        "merge_cells": merges,
        "cells": [cells[k] for k in sorted(cells)],
        "row_dimensions": row_dims,
        "column_dimensions": col_dims,
        "comments": comments,
    }


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_random_documents_round_trip(seed):
    rng = random.Random(seed)
    book = Book()
    expected = []
    for _ in range(3):
        sheet, exp = fill_random_sheet(rng, book, rng.randint(100, 300))
        expected.append(exp)
    src_index = rng.randrange(len(expected))
    book.copy_sheet(book.sheets[src_index])
    expected.append({**expected[src_index], "name": f"Sheet {len(expected) + 1}"})
    book.add_sheet("")  # an empty sheet among full ones
    expected.append({**json.loads(NEW_SHEET_S), "name": ""})

    text = book.to_json()
    assert strict(json.loads(text)) == strict({"sheets": expected})
    assert book.to_dict() == json.loads(text)


@pytest.mark.parametrize("first", ["é", "日", "😀"])
def test_non_ascii_text_written_before_the_buffer_grows(book, first):
    # The document is collected as bytes and decoded once: the bytes of a
    # non-ASCII character never sit in a str declared as ASCII, which a debug
    # interpreter checks when such a str is resized.
    sheet = book.add_sheet(first)
    for r in range(1, 3000):
        sheet.cell(r, 1, first * (r % 7) + "x" * 50)
    text = book.to_json()
    doc = json.loads(text)
    assert doc["sheets"][0]["name"] == first
    assert len(doc["sheets"][0]["cells"]) == 2999
    assert text.isascii() is False and text.count(first) == sum(r % 7 for r in range(1, 3000)) + 1
