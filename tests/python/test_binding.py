"""The argument binder shared by every callable: the TypeError texts for
wrong counts and names of arguments, the conversion errors with their
"argument '<name>': " prefix and cause, overflow checks of the number kinds,
flags, lists and sequences, and the rules for setters."""
import datetime
import types

import pytest

import vellox._vellox as _vellox
from vellox import Book, Service, readable

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.fixture
def o(book, sheet):
    """The objects whose callables are under test."""
    sheet.add_comment(1, 1, "t", "a")
    return types.SimpleNamespace(
        book=book,
        sheet=sheet,
        cell=sheet.cell(1, 1),
        comment=sheet.comments[0],
        service=Service(None),
        finder=readable.Finder([]),
    )


def call(o, source):
    """Evaluates a call written as text, so that the tables read like the calls
    they check; module functions are reachable by their bare names."""
    return eval(source, {**vars(_vellox), **globals(), "o": o})


# --- matching arguments to parameters ------------------------------------------

BINDING = [
    # more positional arguments than parameters
    ("column_number_to_letter(1, 2)",
     "column_number_to_letter() takes 1 positional arguments but 2 were given"),
    ("get_letter_coordinate(1, 2, 3)",
     "get_letter_coordinate() takes 2 positional arguments but 3 were given"),
    ("o.sheet.cell(1, 2, 'x', 4)",
     "Sheet.cell() takes from 2 to 3 positional arguments but 4 were given"),
    ("o.sheet.get_cells_by_range(1, 2, 3, 4, 5)",
     "Sheet.get_cells_by_range() takes from 0 to 4 positional arguments but 5 were given"),
    ("o.book.add_sheet('a', 'b', 'c')",
     "Book.add_sheet() takes from 1 to 2 positional arguments but 3 were given"),
    ("o.cell.set_value_number(1, 2)",
     "Cell.set_value_number() takes 1 positional arguments but 2 were given"),
    ("Book(1)",
     "Book.__new__() takes 0 positional arguments but 1 was given"),
    ("Service(1, 2)",
     "Service.__new__() takes 1 positional arguments but 2 were given"),
    ("o.service._fmt_0(1)",
     "Service._fmt_0() takes 0 positional arguments but 1 was given"),
    ("o.service.summary_0([], [])",
     "Service.summary_0() takes 1 positional arguments but 2 were given"),
    # the count is checked before any keyword
    ("column_number_to_letter(1, 2, column=3)",
     "column_number_to_letter() takes 1 positional arguments but 2 were given"),
    # keywords that name no parameter, checked before missing arguments
    ("column_number_to_letter(column=1)",
     "column_number_to_letter() got an unexpected keyword argument 'column'"),
    ("get_letter_coordinate(rows=1)",
     "get_letter_coordinate() got an unexpected keyword argument 'rows'"),
    ("o.sheet.cell('x', 1, values='v')",
     "Sheet.cell() got an unexpected keyword argument 'values'"),
    ("Book(x=1)",
     "Book.__new__() got an unexpected keyword argument 'x'"),
    # a keyword for a parameter already filled by position, whatever the types
    ("get_letter_coordinate(1, 2, row=3)",
     "get_letter_coordinate() got multiple values for argument 'row'"),
    ("get_letter_coordinate('x', row='y')",
     "get_letter_coordinate() got multiple values for argument 'row'"),
    ("o.book.add_sheet('a', name='b')",
     "Book.add_sheet() got multiple values for argument 'name'"),
    ("o.cell.set_value_bool(True, value=1)",
     "Cell.set_value_bool() got multiple values for argument 'value'"),
    # missing required arguments, listed "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
    ("get_letter_coordinate(1)",
     "get_letter_coordinate() missing 1 required positional argument: 'col'"),
    ("get_letter_coordinate('not converted yet')",
     "get_letter_coordinate() missing 1 required positional argument: 'col'"),
    ("get_letter_coordinate(col=1)",
     "get_letter_coordinate() missing 1 required positional argument: 'row'"),
    ("get_letter_coordinate()",
     "get_letter_coordinate() missing 2 required positional arguments: 'row' and 'col'"),
    ("o.sheet.add_comment(1)",
     "Sheet.add_comment() missing 3 required positional arguments: 'col', 'text', and 'author'"),
    ("o.sheet.add_merge_cells()",
     "Sheet.add_merge_cells() missing 4 required positional arguments: "
     "'start_row', 'end_row', 'start_col', and 'end_col'"),
    ("Service()",
     "Service.__new__() missing 1 required positional argument: 'conn_db'"),
    ("readable.Finder()",
     "Finder.__new__() missing 1 required positional argument: 'sheets'"),
    ("o.service.summary_0()",
     "Service.summary_0() missing 1 required positional argument: 'sheets'"),
    # `sheets` is positional-only and the hook takes **kwargs: the keyword
    # goes into kwargs and leaves `sheets` unfilled
    ("o.service.summary_0(sheets=[])",
     "Service.summary_0() missing 1 required positional argument: 'sheets'"),
]


@pytest.mark.parametrize("source, message", BINDING, ids=[b[0] for b in BINDING])
def test_binding_errors(o, source, message):
    with pytest.raises(TypeError) as excinfo:
        call(o, source)
    assert str(excinfo.value) == message


@pytest.mark.parametrize("source", ["o.book.to_json(1)", "o.book.to_dict(x=1)", "version(1)"])
def test_callables_without_arguments_refuse_any(o, source):
    with pytest.raises(TypeError):
        call(o, source)


def test_keyword_arguments_bind_by_name(o):
    assert _vellox.get_letter_coordinate(col=2, row=3) == "B3"
    assert o.sheet.cell(col=2, value="x", row=5).value == "x"
    assert o.sheet.get_value_cell(5, col=2) == "x"
    assert o.book.add_sheet(sheet_state="hidden", name="K").sheet_state == "hidden"
    assert Service(conn_db=1)._conn_db == 1
    assert repr(readable.Finder(sheets=[])).endswith(", sheets: 0")
    # A keyword named like the positional-only parameter lands in **kwargs.
    with pytest.raises(NotImplementedError):
        o.service.summary_0([], sheets=1)


# --- conversions -------------------------------------------------------------------

class Unrelated:
    pass


CONVERSION = [
    # source, parameter, message after the prefix (None: the host's own text)
    ("o.sheet.cell(1, 1, 5)", "value", "'int' object cannot be cast as 'str'"),
    ("o.book.add_sheet(5)", "name", "'int' object cannot be cast as 'str'"),
    ("o.book.add_sheet('A', None)", "sheet_state", "'NoneType' object cannot be cast as 'str'"),
    ("o.book.copy_sheet(o.book)", "sheet", "'Book' object cannot be cast as 'Sheet'"),
    ("o.book.copy_sheet(None)", "sheet", "'NoneType' object cannot be cast as 'Sheet'"),
    ("o.cell.set_value_bool(1)", "value", "'int' object cannot be cast as 'bool'"),
    ("o.sheet.set_hidden_row(1, 0)", "val", "'int' object cannot be cast as 'bool'"),
    ("o.cell.set_value_datetime(datetime.date(2024, 1, 1))", "value",
     "'date' object cannot be cast as 'datetime'"),
    ("o.cell.set_value_datetime(datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc))",
     "value", "expected a datetime without tzinfo"),
    ("o.service.summary_0(())", "sheets", "'tuple' object cannot be cast as 'list'"),
    ("o.service.summary_0('x')", "sheets", "'str' object cannot be cast as 'list'"),
    ("readable.Finder((1,))", "sheets", "'tuple' object cannot be cast as 'list'"),
    ("readable.find_cell_by_str('x', (1,))", "cells", "'tuple' object cannot be cast as 'list'"),
    ("o.finder.get_sheets_with_names(5)", "name_list", "'int' object cannot be cast as 'Sequence'"),
    ("o.finder.get_sheets_with_names(iter(['a']))", "name_list",
     "'list_iterator' object cannot be cast as 'Sequence'"),
    ("o.finder.get_sheets_with_names(['a', 1])", "name_list", "'int' object cannot be cast as 'str'"),
    # the host's own messages, under the prefix
    ("column_number_to_letter(1.0)", "col", None),
    ("column_number_to_letter('1')", "col", None),
    ("get_letter_coordinate('1', 1)", "row", None),
    ("get_letter_coordinate(1, None)", "col", None),
    ("get_letter_coordinate('x', 'y')", "row", None),       # the first parameter fails first
    ("o.cell.set_value_number('1')", "value", None),
    ("o.cell.set_value_integer(1.5)", "value", None),
    ("o.sheet.set_height_row(1, 'x')", "val", None),
    ("o.book.get_sheet_index('0')", "idx", None),
    ("readable.find_values_by_col_rows(1, [1, '2'], [])", "rows", None),
]


@pytest.mark.parametrize("source, name, message", CONVERSION, ids=[c[0] for c in CONVERSION])
def test_conversion_errors_name_the_argument(o, source, name, message):
    with pytest.raises(TypeError) as excinfo:
        call(o, source)
    error = excinfo.value
    prefix = f"argument '{name}': "
    assert str(error).startswith(prefix)
    if message is not None:
        assert str(error) == prefix + message
    # The underlying error is kept as the cause, with the text after the prefix.
    assert isinstance(error.__cause__, TypeError)
    assert str(error.__cause__) == str(error)[len(prefix):]


def test_conversion_error_uses_qualified_type_name(o):
    with pytest.raises(TypeError) as excinfo:
        o.sheet.cell(1, 1, Unrelated())
    assert str(excinfo.value) == "argument 'value': 'Unrelated' object cannot be cast as 'str'"

    class Local:
        pass

    with pytest.raises(TypeError) as excinfo:
        o.book.add_sheet(Local())
    assert str(excinfo.value) == (
        "argument 'name': 'test_conversion_error_uses_qualified_type_name.<locals>.Local' "
        "object cannot be cast as 'str'")


def test_str_is_not_taken_as_a_list_of_names(o):
    # A str is a sequence of characters; taking it as a list of names would
    # silently search for "a", "b" and "c".
    with pytest.raises(TypeError) as excinfo:
        o.finder.get_sheets_with_names("abc")
    assert str(excinfo.value).startswith("argument 'name_list': ")
    assert "str" in str(excinfo.value)
    with pytest.raises(TypeError, match=r"^argument 'name_list': "):
        o.finder.get_sheets_without_names("abc")
    with pytest.raises(TypeError, match=r"^argument 'rows': "):
        readable.find_values_by_col_rows(1, "12", [])


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class Text(str):
    pass


def test_accepted_conversions(o):
    # Objects with __index__ pass as numbers, str subclasses as text,
    # any sequence but str as a sequence.
    assert _vellox.column_number_to_letter(Index(28)) == "AB"
    assert _vellox.get_letter_coordinate(Index(7), Index(1)) == "A7"
    assert _vellox.column_number_to_letter(True) == "A"
    o.cell.set_value_integer(Index(5))
    assert o.cell.value == "5"
    assert o.book.get_sheet_index(Index(0)).name == "S"
    assert o.book.get_sheet_index(-2**31) is None
    assert o.book.add_sheet(Text("named")).name == "named"
    assert o.finder.get_sheets_with_names(("a", "b")) == []
    assert o.finder.get_sheets_without_names([]) == []


# --- overflow -----------------------------------------------------------------------

OVERFLOW = [
    # source, message (None: the host's own text)
    ("column_number_to_letter(65536)", OUT_OF_RANGE),
    ("column_number_to_letter(-1)", OUT_OF_RANGE),
    ("column_number_to_letter(2**63)", None),
    ("get_letter_coordinate(2**32, 1)", OUT_OF_RANGE),
    ("get_letter_coordinate(-1, 1)", None),
    ("get_letter_coordinate(2**64, 1)", None),
    ("get_letter_coordinate(1, 65536)", OUT_OF_RANGE),
    ("o.sheet.cell(1, 65536)", OUT_OF_RANGE),
    ("o.sheet.cell(Index(2**32), 1)", OUT_OF_RANGE),
    ("o.cell.set_value_integer(2**31)", OUT_OF_RANGE),
    ("o.cell.set_value_integer(-2**31 - 1)", OUT_OF_RANGE),
    ("o.book.get_sheet_index(2**31)", OUT_OF_RANGE),
]


@pytest.mark.parametrize("source, message", OVERFLOW, ids=[c[0] for c in OVERFLOW])
def test_overflow_errors_pass_unwrapped(o, source, message):
    with pytest.raises(OverflowError) as excinfo:
        call(o, source)
    # Only TypeErrors get the argument prefix.
    assert not str(excinfo.value).startswith("argument ")
    if message is not None:
        assert str(excinfo.value) == message


def test_range_limits_are_inclusive():
    assert _vellox.column_number_to_letter(65535) == "CRXO"
    assert _vellox.get_letter_coordinate(2**32 - 1, 0) == "4294967295"


def test_failed_conversion_changes_nothing(o):
    sheet, book, cell = o.sheet, o.book, o.cell
    cell.value = "keep"
    for source in ["o.sheet.cell(2, 65536)", "o.sheet.cell(2, 1, 5)", "o.sheet.cell('2', 1)",
                   "o.sheet.cell(-1, 1)", "o.book.add_sheet('T', 1)", "o.cell.set_value_integer(2**31)"]:
        with pytest.raises((TypeError, OverflowError)):
            call(o, source)
    assert [(c.row, c.column) for c in sheet.cells] == [(1, 1)]
    assert len(book.sheets) == 1
    assert cell.value == "keep"


# --- flags ----------------------------------------------------------------------------

def test_flag_accepts_numpy_bool(o):
    np = pytest.importorskip("numpy")
    o.cell.set_value_bool(np.bool_(True))
    assert o.cell.value == "true"
    o.cell.set_value_bool(np.False_)
    assert o.cell.value == "false"
    o.sheet.set_hidden_row(3, np.True_)
    assert o.sheet.get_hidden_by_row(3) is True
    with pytest.raises(TypeError) as excinfo:
        o.cell.set_value_bool(np.int64(1))
    assert str(excinfo.value) == "argument 'value': 'int64' object cannot be cast as 'bool'"


# --- setters ------------------------------------------------------------------------------

@pytest.mark.parametrize("target, attr, name", [
    ("cell", "style", "value"),
    ("sheet", "name", "name"),
    ("comment", "author", "val"),
])
def test_setters_convert_under_their_parameter_name_and_refuse_deletion(o, target, attr, name):
    obj = getattr(o, target)
    before = getattr(obj, attr)
    with pytest.raises(TypeError) as excinfo:
        setattr(obj, attr, 5)
    assert str(excinfo.value) == f"argument '{name}': 'int' object cannot be cast as 'str'"
    assert isinstance(excinfo.value.__cause__, TypeError)
    with pytest.raises(AttributeError) as excinfo:
        delattr(obj, attr)
    assert str(excinfo.value) == "can't delete attribute"
    assert getattr(obj, attr) == before
