"""vellox.load_document: a Book rebuilt from its document JSON or its
dictionary form, and the faults it reports."""

import datetime as dt
import json
import math
import pickle
import random

import pytest

import vellox
from vellox import Book, load_document


def rich_book():
    """Every kind of value, code, optional field and layout record."""
    book = Book()
    s = book.add_sheet("Report ✓ \"q\" \\ \t", "hidden")
    s.cell(1, 1, "Total")
    s.cell(1, 2, "12.5")
    s.cell(1, 3, "-7")
    s.cell(1, 4, "TRUE")
    s.cell(1, 5, "2024-02-29 23:59:59")
    s.cell(1, 6, "")
    s.cell(2, 1).set_value_number(3.0)
    s.cell(2, 2).set_value_number(-0.0)
    s.cell(2, 3).set_value_number(1e16)
    s.cell(2, 4).set_value_number(1.5e-7)
    s.cell(2, 5).set_value_number(float("nan"))
    s.cell(2, 6).set_value_number(float("-inf"))
    s.cell(2, 7).set_value_integer(-2**31)
    s.cell(3, 1).set_value_datetime(dt.datetime(1, 1, 1, 0, 0, 0, 1))
    s.cell(3, 2).set_value_datetime(dt.datetime(9999, 12, 31, 23, 59, 59, 120000))
    s.cell(3, 3, "5")
    s.cell(3, 3)  # Integer kept, code "s"
    f = s.cell(4, 1, "9")
    f.formula = "=SUM(A1:A3)"
    f.style = ""
    f.hidden_value = "h\u2028"
    s.cell(4, 2, "x").style = "st-1"
    s.cell(0, 0, "corner")
    s.cell(4294967295, 65535, "far")
    s.cell(5, 1, "ctrl \x00\x01\x1f\x7f é 𝄞")
    s.add_merge_cells(5, 2, 3, 1)
    s.add_merge_cells(0, 4294967295, 0, 65535)
    s.set_height_row(3, 35)
    s.set_hidden_row(9, True)
    s.set_height_row(10, float("inf"))
    s.set_width_column(2, -1)
    s.set_hidden_column(7, True)
    s.set_width_column(8, float("nan"))
    s.add_comment(1, 1, "Check", "Ann")
    s.add_comment(1, 1, "", "")
    book.add_sheet("")
    t = book.add_sheet("Second")
    t.cell(2, 1, "b")
    t.cell(1, 2, "a")
    return book


def test_text_and_dict_forms_give_the_document_back_byte_for_byte():
    book = rich_book()
    text = book.to_json()
    from_text = load_document(text)
    from_dict = load_document(book.to_dict())
    assert isinstance(from_text, Book) and isinstance(from_dict, Book)
    assert from_text.to_json() == text
    assert from_dict.to_json() == text


def test_the_loaded_book_is_new_and_independent():
    book = rich_book()
    text = book.to_json()
    loaded = load_document(text)
    loaded.sheets[0].cell(1, 1).value = "changed"
    loaded.sheets[0].comments[0].text = "changed"
    loaded.add_sheet("more")
    assert book.to_json() == text
    # cells of the loaded book keep their kinds, codes and optional fields
    cell = loaded.sheets[0].cell(4, 1)
    assert (cell.value, cell.formula, cell.data_type, cell.style, cell.hidden_value) == (
        "9", "=SUM(A1:A3)", "f", "", "h\u2028")
    assert cell.is_formula and cell.is_value_integer
    kept = loaded.sheets[0].cell(3, 3)
    assert (kept.value, kept.data_type, kept.is_value_integer) == ("5", "s", True)
    assert loaded.sheets[0].cell(3, 1).value == "0001-01-01 00:00:00.000001"
    assert loaded.sheets[0].get_height_by_row(3) == 35.0
    assert loaded.sheets[0].sheet_state == "hidden"


def random_book(rng):
    book = Book()
    for k in range(rng.randint(0, 3)):
        s = book.add_sheet(f"S{k}")
        for _ in range(rng.randint(0, 60)):
            c = s.cell(rng.randint(0, 40), rng.randint(0, 20))
            pick = rng.randrange(7)
            if pick == 0:
                c.value = rng.choice(["", "a", "true", "-3", "1e300", "2024-01-01 00:00:00", "x\"y"])
            elif pick == 1:
                c.set_value_number(rng.uniform(-1e20, 1e20) * 10 ** rng.randint(-30, 30))
            elif pick == 2:
                c.set_value_integer(rng.randint(-2**31, 2**31 - 1))
            elif pick == 3:
                c.set_value_datetime(dt.datetime(rng.randint(1, 9999), 1, 1, 0, 0, 0, rng.randint(0, 999999)))
            elif pick == 4:
                c.formula = f"=R{rng.randint(1, 9)}"
            elif pick == 5:
                c.style = str(rng.randint(0, 9))
            else:
                c.hidden_value = "h"
        for _ in range(rng.randint(0, 4)):
            s.set_height_row(rng.randint(0, 50), rng.uniform(0, 100))
            s.set_hidden_column(rng.randint(0, 50), rng.random() < 0.5)
            s.add_merge_cells(*(rng.randint(0, 9) for _ in range(4)))
            s.add_comment(rng.randint(0, 9), rng.randint(0, 9), "t", "a")
        if rng.random() < 0.3:
            s.delete_rows(rng.randint(0, 10), rng.randint(0, 3))
    return book


@pytest.mark.parametrize("seed", range(20))
def test_random_books_round_trip(seed):
    book = random_book(random.Random(seed))
    text = book.to_json()
    assert load_document(text).to_json() == text
    assert load_document(book.to_dict()).to_json() == text


def test_white_space_and_member_order_are_free():
    book = rich_book()
    text = book.to_json()
    # pretty-printed, and every object's members reversed
    def reverse(x):
        if isinstance(x, dict):
            return {k: reverse(v) for k, v in reversed(list(x.items()))}
        if isinstance(x, list):
            return [reverse(v) for v in x]
        return x
    pretty = json.dumps(reverse(json.loads(text)), indent=2, ensure_ascii=True)
    assert load_document(pretty).to_json() == text
    assert load_document(json.loads(pretty)).to_json() == text


def test_interpreter_json_spellings_are_read():
    # what json.dumps writes for a dict holding floats that are not finite
    doc = {"sheets": [{"name": "S", "sheet_state": "visible", "merge_cells": [(1, 2, 3, 4)],
                       "cells": [{"row": 1, "column": 1, "value": float("inf"), "data_type": "n"},
                                 {"row": 1, "column": 2, "value": 1e16, "data_type": "n"}],
                       "row_dimensions": {"rows": {3: {"row_num": 3, "height": 7, "hidden": False,
                                                       "collapsed": True, "level": 2}},
                                          "default_height": 20},
                       "column_dimensions": {"default_width": 22.5}, "comments": []}]}
    book = load_document(doc)
    s = book.sheets[0]
    assert s.cell(1, 1).value == "inf"
    assert s.merge_cells == [(1, 2, 3, 4)]
    assert s.get_height_by_row(3) == 7.0
    assert '"rows":{"3":{"row_num":3,"height":7.0,"hidden":false,"collapsed":true,"level":2}}' in book.to_json()


def test_what_the_document_does_not_tell_apart():
    book = Book()
    s = book.add_sheet("S")
    s.cell(1, 1).set_value_number(float("inf"))
    s.cell(1, 2).set_value_datetime(dt.datetime(2024, 1, 2, 3, 4, 5))
    s.cell(1, 2)  # a date-time under "s" is written as a string
    loaded = load_document(book.to_json()).sheets[0]
    assert loaded.cell(1, 1).value == "NaN"
    assert (loaded.cell(1, 2).value, loaded.cell(1, 2).is_value_datetime) == ("2024-01-02T03:04:05", False)
    assert load_document(book.to_json()).to_json() == book.to_json()


SHEET = ('{"name":"S","sheet_state":"visible","merge_cells":[],"cells":[%s],'
         '"row_dimensions":{%s"default_height":20.0},"column_dimensions":{"default_width":22.5},"comments":[%s]}')


def doc(cells="", rows="", comments=""):
    return '{"sheets":[' + SHEET % (cells, rows, comments) + "]}"


def cell(value='"a"', code='"s"', row="1", column="1", extra=""):
    return '{"row":%s,"column":%s,"value":%s%s,"data_type":%s}' % (row, column, value, extra, code)


BAD = [
    ("empty", "", "document: the document ends where '{' was expected (at byte 0)"),
    ("not an object", "[]", "document: expected '{', found '['"),
    ("trailing text", '{"sheets":[]} x', "document: unexpected text after the end of the document (at byte 14)"),
    ("unknown top key", '{"sheets":[],"extra":1}', 'extra: unknown key "extra"'),
    ("missing sheets", "{}", 'document: missing key "sheets"'),
    ("sheets not a list", '{"sheets":{}}', "sheets: expected '[', found '{'"),
    ("name not a string", '{"sheets":[{"name":1}]}', "sheets[0].name: expected a string, found '1' (at byte 19)"),
    ("missing comments", '{"sheets":[{"name":"S","sheet_state":"v","merge_cells":[],"cells":[],'
     '"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5}}]}',
     'sheets[0]: missing key "comments"'),
    ("key twice", '{"sheets":[{"name":"S","name":"T"}]}', "sheets[0].name: key given twice"),
    ("row as text", doc(cell(row='"1"')), "sheets[0].cells[0].row: expected a row number from 0 to 4294967295"),
    ("row with fraction", doc(cell(row="1.5")), "sheets[0].cells[0].row: expected a row number"),
    ("negative row", doc(cell(row="-1")), "sheets[0].cells[0].row: expected a row number"),
    ("row too large", doc(cell(row="4294967296")), "sheets[0].cells[0].row: expected a row number"),
    ("column too large", doc(cell(column="65536")),
     "sheets[0].cells[0].column: expected a column number from 0 to 65535"),
    ("unknown code", doc(cell(code='"x"')), 'sheets[0].cells[0].data_type: data_type must be one of'),
    ("text under n", doc(cell(code='"n"')), 'sheets[0].cells[0].value: a string does not go with data_type "n"'),
    ("number under b", doc(cell(value="1", code='"b"')),
     'sheets[0].cells[0].value: an integer does not go with data_type "b"'),
    ("bad date", doc(cell(value='"2023-02-29T00:00:00"', code='"d"')),
     "sheets[0].cells[0].value: expected a date and time as YYYY-MM-DDTHH:MM:SS"),
    ("integer beyond 32 bits", doc(cell(value="2147483648", code='"n"')),
     "sheets[0].cells[0].value: an Integer value must lie between -2147483648 and 2147483647"),
    ("formula without f", doc(cell(extra=',"formula":"=1"')),
     'sheets[0].cells[0].data_type: a cell with a formula has data_type "f"'),
    ("f without formula", doc(cell(code='"f"')), 'sheets[0].cells[0].data_type: data_type "f" needs a formula'),
    ("unknown cell key", doc(cell(extra=',"colour":"red"')), 'sheets[0].cells[0].colour: unknown key "colour"'),
    ("key with a NUL", doc(cell(extra=r',"a\u0000b":1')),
     r'sheets[0].cells[0].a\u0000b: unknown key "a\u0000b"'),
    ("object value", doc(cell(value='{"text":"a"}')), "sheets[0].cells[0].value: expected a cell value, found '{'"),
    ("cell twice", doc(cell() + "," + cell(value='"b"')), "sheets[0].cells[1]: a second cell at row 1, column 1"),
    ("missing value", doc('{"row":1,"column":1,"data_type":"s"}'), 'sheets[0].cells[0]: missing key "value"'),
    ("merge of three", '{"sheets":[{"name":"S","sheet_state":"v","merge_cells":[[1,2,3]]}]}',
     "sheets[0].merge_cells[0]: expected ',' (a merged range has four numbers), found ']'"),
    ("dimension name", doc(rows='"rows":{"3":{"row_num":4,"height":1.0,"hidden":false,"collapsed":false,'
                                '"level":0}},'),
     "sheets[0].row_dimensions.rows.3: the member name must be the row_num in decimal (4)"),
    ("height as text", doc(rows='"rows":{"3":{"row_num":3,"height":"1","hidden":false,"collapsed":false,'
                                  '"level":0}},'),
     "sheets[0].row_dimensions.rows.3.height: expected a number or null"),
    ("comment without author", doc(comments='{"row":1,"column":1,"text":"t"}'),
     'sheets[0].comments[0]: missing key "author"'),
    ("bad escape", doc(cell(value='"a\\x"')), "sheets[0].cells[0].value: unknown escape in a string"),
    ("lone surrogate", doc(cell(value='"\\udc00"')), "sheets[0].cells[0].value: lone low surrogate"),
    ("raw control character", doc(cell(value='"a\nb"')), "sheets[0].cells[0].value: control character in a string"),
    ("cut inside a string", '{"sheets":[{"name":"Rep', "sheets[0].name: the document ends inside a string"),
    ("number without digits", doc(cell(value="-", code='"n"')), "sheets[0].cells[0].value: expected a number"),
]


@pytest.mark.parametrize("text, message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_text_raises_value_error_naming_where(text, message):
    with pytest.raises(ValueError) as info:
        load_document(text)
    assert message in str(info.value)
    assert "(at byte " in str(info.value)


def test_every_truncation_is_a_value_error():
    text = rich_book().to_json()
    step = max(1, len(text) // 400)
    for end in list(range(0, len(text), step)) + [len(text) - 1]:
        with pytest.raises(ValueError):
            load_document(text[:end])


@pytest.mark.parametrize("edit, message", [
    (lambda d: d["sheets"][0].__setitem__("name", None), "sheets[0].name: expected a string, found 'n'"),
    (lambda d: d["sheets"][0]["cells"][0].__setitem__("row", 2 ** 40), "sheets[0].cells[0].row: expected a row"),
    (lambda d: d["sheets"][0]["cells"][0].__setitem__("value", dt.date(2024, 1, 1)),
     "sheets[0].cells[0].value: a 'date' cannot be part of a document"),
    (lambda d: d["sheets"][0]["merge_cells"].append({1, 2}), "sheets[0].merge_cells[2]: a 'set' cannot be part"),
    (lambda d: d["sheets"][0]["comments"].append(d["sheets"]), "sheets[0].comments[2]: the document refers back"),
    (lambda d: d["sheets"][0]["cells"][0].pop("data_type"), 'sheets[0].cells[0]: missing key "data_type"'),
])
def test_bad_dict_raises_value_error_naming_the_key_path(edit, message):
    d = rich_book().to_dict()
    edit(d)
    with pytest.raises(ValueError) as info:
        load_document(d)
    assert message in str(info.value)
    assert "at byte" not in str(info.value)  # offsets of a text the caller never saw


@pytest.mark.parametrize("arg", [b"{}", None, [], ("sheets",)])
def test_only_a_str_or_a_dict_is_a_document(arg):
    with pytest.raises(TypeError, match="load_document"):
        load_document(arg)


def test_load_document_is_public():
    assert "load_document" in vellox.__all__
    assert "load_document" not in vellox._vellox.__all__


@pytest.fixture(scope="module")
def big_text():
    """A document of over a megabyte: its cells array is read in parts, one
    per pool thread, where the machine has more than one processor."""
    book = Book()
    s = book.add_sheet("Big")
    for r in range(1, 4001):
        for c in range(1, 11):
            s.cell(r, c, (f"text {r} {c} with a longer tail", str(r * c), f"{r}.{c}", "true")[c % 4])
    s.add_comment(1, 1, "c", "a")
    text = book.to_json()
    assert len(text) > 2 ** 20
    return text


def test_cells_in_any_order_load_and_write_back_in_row_major_order(big_text):
    book = load_document(doc(cell(row="2") + "," + cell(column="7") + "," + cell()))
    assert [(c.row, c.column) for c in book.sheets[0].cells] == [(1, 1), (1, 7), (2, 1)]
    head, _, tail = big_text.partition('"cells":[')
    cells, _, rest = tail.partition('],"row_dimensions"')
    objects = cells[1:-1].split("},{")
    shuffled = head + '"cells":[{' + "},{".join(objects[::-1]) + '}],"row_dimensions"' + rest
    assert load_document(shuffled).to_json() == big_text


def test_a_large_document_round_trips(big_text):
    assert load_document(big_text).to_json() == big_text
    assert pickle.loads(pickle.dumps(load_document(big_text))).to_json() == big_text


@pytest.mark.parametrize("index, edit, message", [
    (39000, lambda cell: cell.replace('"data_type":"n"', '"data_type":"b"'),
     'sheets[0].cells[39000].value: an integer does not go with data_type "b"'),
    (25000, lambda cell: cell.replace('"row":2501,"column":1,', '"row":2500,"column":10,'),
     "sheets[0].cells[25000]: a second cell at row 2500, column 10"),
    (39999, lambda cell: cell + ",", "sheets[0].cells[39999]: expected a string, found '}'"),
    (30001, lambda cell: cell.replace('"row":3001,"column":2,', '"row":3001,"column":1,'),
     "sheets[0].cells[30001]: a second cell at row 3001, column 1"),
    (20001, lambda cell: cell.replace('"value":', '"value":+'),
     "sheets[0].cells[20001].value: expected a cell value, found '+'"),
])
def test_a_fault_far_into_a_large_document_is_reported_where_it_is(big_text, index, edit, message):
    head, _, tail = big_text.partition('"cells":[')
    cells, _, rest = tail.partition('],"row_dimensions"')
    objects = cells[1:-1].split("},{")
    objects[index] = edit(objects[index])
    text = head + '"cells":[{' + "},{".join(objects) + '}],"row_dimensions"' + rest
    with pytest.raises(ValueError) as info:
        load_document(text)
    assert str(info.value).startswith(message)
