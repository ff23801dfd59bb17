"""Service: the base class of report services (connection object, own workbook, hooks)."""

import gc
import weakref

import pytest

from vellox import Book, Service, Sheet


class MyReport(Service):
    pass


class Outer:
    class Inner(Service):
        pass


class Connection:
    """Stands in for a database connection; the service never touches it."""

    def __getattr__(self, name):
        raise AssertionError(f"the service used the connection: {name}")


# --- construction and connection ------------------------------------------------------------


def test_conn_db_is_the_same_object():
    conn = Connection()
    assert Service(conn)._conn_db is conn
    assert Service(None)._conn_db is None
    assert Service(conn_db=1)._conn_db == 1
    assert MyReport(conn)._conn_db is conn


def test_conn_db_is_read_only():
    svc = Service(1)
    with pytest.raises(AttributeError):
        svc._conn_db = 2
    assert svc._conn_db == 1


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "Service.__new__() missing 1 required positional argument: 'conn_db'"),
        ((1, 2), {}, "Service.__new__() takes 1 positional arguments but 2 were given"),
        ((1,), {"conn_db": 2}, "Service.__new__() got multiple values for argument 'conn_db'"),
        ((1,), {"extra": 2}, "Service.__new__() got an unexpected keyword argument 'extra'"),
    ],
)
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Service(*args, **kwargs)
    assert str(info.value) == message
    with pytest.raises(TypeError):
        MyReport(*args, **kwargs)


def test_subclass_construction_rules():
    class WithInit(Service):
        def __init__(self, conn_db):
            self.ready = True

    class ExtraInitArgs(Service):
        def __init__(self, conn_db, title):
            self.title = title

    class OwnNew(Service):
        def __new__(cls, conn_db, title):
            self = super().__new__(cls, conn_db)
            self.title = title
            return self

        def __init__(self, conn_db, title):
            pass

    assert WithInit("c").ready
    with pytest.raises(TypeError):
        ExtraInitArgs("c", "t")  # the base constructor sees the extra argument
    obj = OwnNew("c", "t")
    assert (obj._conn_db, obj.title) == ("c", "t")
    assert isinstance(obj, Service)


def test_subclass_instances_have_a_dict():
    r = MyReport(None)
    r.anything = 42
    assert r.__dict__ == {"anything": 42}


# --- hooks ------------------------------------------------------------------------------------


class ListSub(list):
    pass


@pytest.mark.parametrize(
    "args, kwargs",
    [(([],), {}), (([], ), {"a": 1}), ((ListSub([1]),), {}), (([1, "x"],), {"sheets": 1})],
)
def test_summary_0_is_not_implemented(args, kwargs):
    with pytest.raises(NotImplementedError) as info:
        Service(None).summary_0(*args, **kwargs)
    assert str(info.value) == "Method 'summary_0' is not implemented"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (((),), {}, "argument 'sheets': 'tuple' object cannot be cast as 'list'"),
        (("x",), {}, "argument 'sheets': 'str' object cannot be cast as 'list'"),
        ((None,), {"a": 1}, "argument 'sheets': 'NoneType' object cannot be cast as 'list'"),
        ((), {}, "Service.summary_0() missing 1 required positional argument: 'sheets'"),
        ((), {"sheets": []}, "Service.summary_0() missing 1 required positional argument: 'sheets'"),
        (([], []), {}, "Service.summary_0() takes 1 positional arguments but 2 were given"),
    ],
)
def test_summary_0_argument_errors_come_first(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Service(None).summary_0(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("kwargs", [{}, {"a": 1}, {"sheets": [], "x": None}])
def test_fmt_0_is_not_implemented(kwargs):
    with pytest.raises(NotImplementedError) as info:
        Service(None)._fmt_0(**kwargs)
    assert str(info.value) == "Method 'fmt_0' is not implemented"


@pytest.mark.parametrize(
    "args, message",
    [
        ((1,), "Service._fmt_0() takes 0 positional arguments but 1 was given"),
        (([], 2), "Service._fmt_0() takes 0 positional arguments but 2 were given"),
    ],
)
def test_fmt_0_takes_only_keywords(args, message):
    with pytest.raises(TypeError) as info:
        Service(None)._fmt_0(*args)
    assert str(info.value) == message


def test_subclass_overrides_hooks():
    calls = []

    class Report(Service):
        def summary_0(self, sheets, /, **kwargs):
            calls.append(("summary", sheets, kwargs))
            return "summary"

        def _fmt_0(self, **kwargs):
            calls.append(("fmt", kwargs))
            return "fmt"

    r = Report(None)
    assert r.summary_0([1], x=2) == "summary"
    assert r._fmt_0(y=3) == "fmt"
    assert calls == [("summary", [1], {"x": 2}), ("fmt", {"y": 3})]
    # The base implementation is reached only when called explicitly.
    with pytest.raises(NotImplementedError, match="^Method 'summary_0' is not implemented$"):
        Service.summary_0(r, [])
    with pytest.raises(NotImplementedError, match="^Method 'fmt_0' is not implemented$"):
        super(Report, r)._fmt_0()


def test_base_hooks_are_inherited_unchanged():
    with pytest.raises(NotImplementedError, match="^Method 'summary_0' is not implemented$"):
        MyReport(None).summary_0([])


# --- sheets -----------------------------------------------------------------------------------


def test_new_service_has_no_sheets():
    svc = Service(None)
    assert svc._sheets == []
    assert svc._get_sheet_index(0) is None
    assert svc._get_sheet_name("A") is None
    assert svc.to_json() == '{"sheets":[]}'
    assert svc.to_dict() == {"sheets": []}


def test_underscore_sheet_methods():
    svc = MyReport(None)
    a = svc._add_sheet("A")
    b = svc._add_sheet(name="B", sheet_state="hidden")
    assert isinstance(a, Sheet)
    assert [(s.name, s.sheet_state) for s in svc._sheets] == [("A", "visible"), ("B", "hidden")]
    found = svc._get_sheet_name("A")
    found.cell(1, 1, "x")
    assert a.get_value_cell(1, 1) == "x"
    assert svc._get_sheet_index(1).name == "B"
    assert svc._get_sheet_index(-1) is None
    assert svc._get_sheet_index(2) is None
    assert svc._get_sheet_name("a") is None
    copy = svc._copy_sheet(a)
    assert copy.name == "Sheet 3"
    copy.cell(1, 1, "shared")
    assert a.get_value_cell(1, 1) == "shared"
    b.cell(2, 2, "b")
    assert svc._get_sheet_index(1).get_value_cell(2, 2) == "b"


def test_get_sheet_name_returns_first_of_duplicates():
    svc = Service(None)
    svc._add_sheet("A").cell(1, 1, "first")
    svc._add_sheet("A")
    assert svc._get_sheet_name("A").get_value_cell(1, 1) == "first"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s._add_sheet("A", None), "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'"),
        (lambda s: s._add_sheet(1), "argument 'name': 'int' object cannot be cast as 'str'"),
        (lambda s: s._add_sheet(), "Service._add_sheet() missing 1 required positional argument: 'name'"),
        (lambda s: s._copy_sheet("A"), "argument 'sheet': 'str' object cannot be cast as 'Sheet'"),
        (lambda s: s._get_sheet_name(None), "argument 'name': 'NoneType' object cannot be cast as 'str'"),
        (lambda s: s._get_sheet_index(), "Service._get_sheet_index() missing 1 required positional argument: 'idx'"),
    ],
)
def test_sheet_method_errors(call, message):
    svc = Service(None)
    with pytest.raises(TypeError) as info:
        call(svc)
    assert str(info.value) == message
    assert svc._sheets == []


def test_get_sheet_index_overflow():
    with pytest.raises(OverflowError):
        Service(None)._get_sheet_index(2 ** 31)


def test_copy_sheet_from_a_book_goes_to_the_service_only():
    book = Book()
    src = book.add_sheet("Src")
    src.cell(1, 1, "v")
    svc = Service(None)
    svc._add_sheet("Own")
    copy = svc._copy_sheet(src)
    assert copy.name == "Sheet 2"
    assert [s.name for s in svc._sheets] == ["Own", "Sheet 2"]
    assert [s.name for s in book.sheets] == ["Src"]
    assert copy.get_value_cell(1, 1) == "v"
    # And the other way round.
    back = book.copy_sheet(svc._sheets[0])
    assert back.name == "Sheet 2"
    assert len(svc._sheets) == 2


def _fill(add_sheet):
    a = add_sheet("A")
    a.cell(2, 1, "Total")
    a.cell(1, 2, "12.5")
    a.set_height_row(1, 30.0)
    a.set_width_column(4, 9.0)
    a.set_hidden_row(3, True)
    a.add_merge_cells(1, 1, 2, 3)
    a.add_comment(1, 1, "Check", "Ann")
    add_sheet("B", "hidden")


def test_document_equals_that_of_a_book_with_the_same_sheets():
    svc = MyReport(None)
    book = Book()
    _fill(svc._add_sheet)
    _fill(book.add_sheet)
    assert svc.to_json() == book.to_json()
    assert svc.to_dict() == book.to_dict()
    assert svc.to_json().startswith('{"sheets":[{"name":"A","sheet_state":"visible","merge_cells":[[1,1,2,3]],')


def test_to_json_and_to_dict_take_no_arguments():
    svc = Service(None)
    with pytest.raises(TypeError):
        svc.to_json(1)
    with pytest.raises(TypeError):
        svc.to_dict(1)


def test_sheets_outlive_the_service():
    svc = Service(None)
    sheet = svc._add_sheet("Kept")
    del svc
    gc.collect()
    sheet.cell(1, 1, "still here")
    assert sheet.name == "Kept"
    assert sheet.get_value_cell(1, 1) == "still here"


# --- representation ------------------------------------------------------------------------


def test_repr():
    assert repr(Service(None)) == "Service, sheets: 0"
    r = MyReport(None)
    r._add_sheet("A")
    r._add_sheet("B")
    assert repr(r) == "MyReport, sheets: 2"
    assert str(r) == "MyReport, sheets: 2"
    r._copy_sheet(r._sheets[0])
    assert repr(r) == "MyReport, sheets: 3"


def test_repr_of_nested_class_uses_qualified_name():
    assert repr(Outer.Inner(None)) == "Outer.Inner, sheets: 0"


# --- garbage collection -----------------------------------------------------------------------


class BackRef:
    """A connection object that refers back to the service that holds it."""

    service = None


def test_cycle_through_conn_db_is_collected():
    gc.collect()
    conn = BackRef()
    svc = MyReport(conn)
    conn.service = svc
    svc._add_sheet("A").cell(1, 1, "x")
    svc_ref = weakref.ref(svc)
    conn_ref = weakref.ref(conn)
    del svc, conn
    gc.collect()
    assert svc_ref() is None
    assert conn_ref() is None


def test_cycle_through_instance_dict_is_collected():
    svc = MyReport(None)
    svc.me = svc
    ref = weakref.ref(svc)
    del svc
    gc.collect()
    assert ref() is None


def test_conn_db_is_visible_to_the_collector():
    conn = BackRef()
    svc = MyReport(conn)
    assert any(r is conn for r in gc.get_referents(svc))


# --- signatures --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, params",
    [
        ("summary_0", "($self, sheets, /, **kwargs)"),
        ("_fmt_0", "($self, **kwargs)"),
        ("_add_sheet", "($self, name, sheet_state=\"visible\")"),
        ("_copy_sheet", "($self, sheet)"),
        ("_get_sheet_index", "($self, idx)"),
        ("_get_sheet_name", "($self, name)"),
        ("to_json", "($self)"),
        ("to_dict", "($self)"),
    ],
)
def test_method_signatures(name, params):
    assert getattr(Service, name).__text_signature__ == params


def test_class_signature():
    assert Service.__text_signature__ == "(conn_db)"
