"""Book: the ordered sheet list, adding and copying sheets, look-ups."""

import gc

import pytest

from vellox import Book, Sheet


def names(book):
    return [s.name for s in book.sheets]


def coords(cells):
    return [(c.row, c.column) for c in cells]


# --- construction and representation -------------------------------------------


def test_new_book_is_empty():
    book = Book()
    assert book.sheets == []
    assert repr(book) == "Book, sheets: 0"
    assert str(book) == "Book, sheets: 0"
    assert book.get_sheet_index(0) is None
    assert book.get_sheet_name("") is None
    assert book.get_sheet_name("S") is None


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "Book.__new__() takes 0 positional arguments but 1 was given"),
        ((1, 2), {}, "Book.__new__() takes 0 positional arguments but 2 were given"),
        ((), {"name": "x"}, "Book.__new__() got an unexpected keyword argument 'name'"),
    ],
)
def test_book_takes_no_arguments(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Book(*args, **kwargs)
    assert str(info.value) == message


def test_book_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("MyBook", (Book,), {})


def test_repr_counts_sheets(book):
    for i in range(3):
        book.add_sheet(f"S{i}")
    assert repr(book) == "Book, sheets: 3"


# --- add_sheet -------------------------------------------------------------------


def test_add_sheet_returns_a_new_empty_sheet(book):
    sh = book.add_sheet("A")
    assert isinstance(sh, Sheet)
    assert sh.name == "A"
    assert sh.sheet_state == "visible"
    assert sh.cells == []
    assert sh.merge_cells == []
    assert sh.comments == []
    assert sh.get_height_by_row(1) == 20.0
    assert sh.get_width_by_column(1) == 22.5


def test_add_sheet_appends_in_call_order(book):
    for n in ["b", "a", "c", "a"]:
        book.add_sheet(n)
    assert names(book) == ["b", "a", "c", "a"]


@pytest.mark.parametrize("name, state", [("", ""), ("", "hidden"), ("Ä / \"q\"", "no such state"), ("x", "veryHidden")])
def test_add_sheet_stores_name_and_state_verbatim(book, name, state):
    sh = book.add_sheet(name, state)
    assert (sh.name, sh.sheet_state) == (name, state)
    assert (book.sheets[0].name, book.sheets[0].sheet_state) == (name, state)


def test_add_sheet_accepts_keywords(book):
    sh = book.add_sheet(sheet_state="hidden", name="K")
    assert (sh.name, sh.sheet_state) == ("K", "hidden")


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("A", None), {}, "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'"),
        (("A",), {"sheet_state": 1}, "argument 'sheet_state': 'int' object cannot be cast as 'str'"),
        ((None,), {}, "argument 'name': 'NoneType' object cannot be cast as 'str'"),
        ((5, None), {}, "argument 'name': 'int' object cannot be cast as 'str'"),
        ((), {}, "Book.add_sheet() missing 1 required positional argument: 'name'"),
        (("A", "visible", 3), {}, "Book.add_sheet() takes from 1 to 2 positional arguments but 3 were given"),
        (("A",), {"state": "x"}, "Book.add_sheet() got an unexpected keyword argument 'state'"),
        (("A",), {"name": "B"}, "Book.add_sheet() got multiple values for argument 'name'"),
    ],
)
def test_add_sheet_errors_leave_book_unchanged(book, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        book.add_sheet(*args, **kwargs)
    assert str(info.value) == message
    assert book.sheets == []


# --- sheets ------------------------------------------------------------------------


def test_sheets_gives_new_handles_on_the_same_records(book):
    book.add_sheet("A")
    first, second = book.sheets[0], book.sheets[0]
    assert first is not second
    first.cell(1, 1, "x")
    assert second.get_value_cell(1, 1) == "x"
    listed = book.sheets
    listed.clear()
    assert len(book.sheets) == 1


# --- get_sheet_index ------------------------------------------------------------------


def test_get_sheet_index(book):
    a = book.add_sheet("A")
    book.add_sheet("B")
    got = book.get_sheet_index(0)
    assert got.name == "A"
    got.cell(2, 2, "seen")
    assert a.get_value_cell(2, 2) == "seen"
    assert book.sheets[0].get_value_cell(2, 2) == "seen"
    assert book.get_sheet_index(1).name == "B"
    assert book.get_sheet_index(idx=1).name == "B"


@pytest.mark.parametrize("idx", [-1, -2, 2, 3, 2147483647, -2147483648])
def test_get_sheet_index_out_of_range_is_none(book, idx):
    book.add_sheet("A")
    book.add_sheet("B")
    assert book.get_sheet_index(idx) is None


@pytest.mark.parametrize(
    "idx, exc, prefix",
    [
        (2147483648, OverflowError, None),
        (-2147483649, OverflowError, None),
        ("0", TypeError, "argument 'idx': "),
        (0.0, TypeError, "argument 'idx': "),
        (None, TypeError, "argument 'idx': "),
    ],
)
def test_get_sheet_index_conversion_errors(book, idx, exc, prefix):
    book.add_sheet("A")
    with pytest.raises(exc) as info:
        book.get_sheet_index(idx)
    if prefix:
        assert str(info.value).startswith(prefix)


# --- get_sheet_name -------------------------------------------------------------------


def test_get_sheet_name_returns_first_of_duplicates(book):
    book.add_sheet("A").cell(1, 1, "first")
    book.add_sheet("A").cell(1, 1, "second")
    found = book.get_sheet_name("A")
    assert found.get_value_cell(1, 1) == "first"


@pytest.mark.parametrize("query", ["a", "A ", " A", "", "Ä", "AA"])
def test_get_sheet_name_is_exact_and_case_sensitive(book, query):
    book.add_sheet("A")
    assert book.get_sheet_name(query) is None


def test_get_sheet_name_matches_empty_and_non_ascii_names(book):
    book.add_sheet("x")
    book.add_sheet("")
    book.add_sheet("Отчёт")
    assert book.get_sheet_name("").name == ""
    assert book.get_sheet_name("Отчёт").name == "Отчёт"


def test_get_sheet_name_sees_renamed_sheets(book):
    sh = book.add_sheet("Old")
    book.add_sheet("New").cell(1, 1, "second")
    sh.name = "New"
    assert book.get_sheet_name("Old") is None
    assert book.get_sheet_name("New").cells == []


def test_get_sheet_name_requires_str(book):
    with pytest.raises(TypeError) as info:
        book.get_sheet_name(1)
    assert str(info.value) == "argument 'name': 'int' object cannot be cast as 'str'"


# --- copy_sheet -----------------------------------------------------------------------


def test_copy_sheet_names_by_position(book):
    a = book.add_sheet("A")
    book.add_sheet("B")
    assert book.copy_sheet(a).name == "Sheet 3"
    assert book.copy_sheet(a).name == "Sheet 4"
    book.add_sheet("Sheet 6")
    # The name is taken from the count only, even when it is already used.
    assert book.copy_sheet(book.sheets[1]).name == "Sheet 6"
    assert names(book) == ["A", "B", "Sheet 3", "Sheet 4", "Sheet 6", "Sheet 6"]
    assert repr(book) == "Book, sheets: 6"


@pytest.fixture
def source(book):
    src = book.add_sheet("Src", "hidden")
    src.cell(1, 1, "a")
    src.cell(2, 3, "7").style = "st"
    src.set_height_row(2, 33.0)
    src.set_hidden_row(5, True)
    src.set_width_column(3, 11.5)
    src.set_hidden_column(4, True)
    src.add_merge_cells(1, 2, 1, 3)
    src.add_merge_cells(9, 8, 7, 6)
    src.add_comment(1, 1, "note", "ann")
    return src


def test_copy_sheet_copies_everything_but_the_name(book, source):
    copy = book.copy_sheet(source)
    assert copy.name == "Sheet 2"
    assert copy.sheet_state == "hidden"
    assert coords(copy.cells) == [(1, 1), (2, 3)]
    assert [c.value for c in copy.cells] == ["a", "7"]
    assert copy.cell(2, 3).style == "st"
    assert copy.get_height_by_row(2) == 33.0
    assert copy.get_hidden_by_row(5) is True
    assert copy.get_width_by_column(3) == 11.5
    assert copy.get_hidden_by_column(4) is True
    assert copy.merge_cells == [(1, 2, 1, 3), (9, 8, 7, 6)]
    assert [(c.row, c.column, c.text, c.author) for c in copy.comments] == [(1, 1, "note", "ann")]
    src_doc = book.to_dict()["sheets"][0]
    copy_doc = book.to_dict()["sheets"][1]
    assert copy_doc == {**src_doc, "name": "Sheet 2"}


def test_copy_sheet_shares_cell_records(book, source):
    copy = book.copy_sheet(source)
    copy.cell(1, 1, "changed in copy")
    assert source.get_value_cell(1, 1) == "changed in copy"
    handle = source.cell(2, 3)
    handle.formula = "=A1"
    assert copy.cell(2, 3).formula == "=A1"
    assert copy.get_value_cell(2, 3) == "7"
    copy.cell(2, 3).hidden_value = "h"
    assert handle.hidden_value == "h"


def test_copy_sheet_new_cells_stay_in_their_sheet(book, source):
    copy = book.copy_sheet(source)
    copy.cell(10, 10, "copy only")
    source.cell(11, 11, "source only")
    assert coords(source.cells) == [(1, 1), (2, 3), (11, 11)]
    assert coords(copy.cells) == [(1, 1), (2, 3), (10, 10)]
    assert source.get_value_cell(10, 10) == ""
    assert copy.get_value_cell(11, 11) == ""


def test_copy_sheet_shares_comment_records_but_not_the_list(book, source):
    copy = book.copy_sheet(source)
    copy.comments[0].text = "edited"
    source.comments[0].author = "bob"
    assert [(c.text, c.author) for c in source.comments] == [("edited", "bob")]
    assert [(c.text, c.author) for c in copy.comments] == [("edited", "bob")]
    copy.add_comment(3, 3, "copy", "x")
    assert len(source.comments) == 1
    assert len(copy.comments) == 2


def test_copy_sheet_layout_is_independent(book, source):
    copy = book.copy_sheet(source)
    copy.set_height_row(2, 99.0)
    copy.set_hidden_row(5, False)
    copy.set_width_column(3, 1.0)
    copy.add_merge_cells(4, 4, 4, 4)
    copy.set_sheet_state("visible")
    copy.name = "Renamed"
    source.set_height_row(7, 7.0)
    assert source.get_height_by_row(2) == 33.0
    assert source.get_hidden_by_row(5) is True
    assert source.get_width_by_column(3) == 11.5
    assert source.merge_cells == [(1, 2, 1, 3), (9, 8, 7, 6)]
    assert source.sheet_state == "hidden"
    assert source.name == "Src"
    assert copy.get_height_by_row(7) == 20.0


def test_copy_sheet_of_another_book(book, source):
    other = Book()
    other.add_sheet("Other")
    copy = other.copy_sheet(source)
    assert copy.name == "Sheet 2"
    assert names(other) == ["Other", "Sheet 2"]
    assert names(book) == ["Src"]
    copy.cell(1, 1, "via other book")
    assert source.get_value_cell(1, 1) == "via other book"
    assert other.get_sheet_index(1).get_value_cell(1, 1) == "via other book"


def test_copy_of_a_copy_and_of_an_empty_sheet(book):
    empty = book.add_sheet("E")
    c1 = book.copy_sheet(empty)
    c2 = book.copy_sheet(c1)
    assert (c1.name, c2.name) == ("Sheet 2", "Sheet 3")
    assert c2.cells == [] and c2.merge_cells == [] and c2.comments == []


@pytest.mark.parametrize(
    "arg, message",
    [
        ("S", "argument 'sheet': 'str' object cannot be cast as 'Sheet'"),
        (None, "argument 'sheet': 'NoneType' object cannot be cast as 'Sheet'"),
    ],
)
def test_copy_sheet_requires_a_sheet(book, arg, message):
    with pytest.raises(TypeError) as info:
        book.copy_sheet(arg)
    assert str(info.value) == message
    assert book.sheets == []


def test_copy_sheet_refuses_a_book(book):
    with pytest.raises(TypeError, match=r"^argument 'sheet': 'Book' object cannot be cast as 'Sheet'$"):
        book.copy_sheet(Book())


# --- lifetime ---------------------------------------------------------------------------


def test_sheet_handles_outlive_the_book():
    book = Book()
    sh = book.add_sheet("Orphan")
    sh.cell(1, 1, "kept")
    cell = sh.cell(1, 1)
    del book
    gc.collect()
    assert sh.name == "Orphan"
    assert sh.get_value_cell(1, 1) == "kept"
    sh.cell(2, 2, "still writable")
    assert [c.value for c in sh.cells] == ["kept", "still writable"]
    assert cell.value == "kept"
    again = Book()
    assert again.copy_sheet(sh).get_value_cell(2, 2) == "still writable"


def test_cell_handles_outlive_book_and_sheet():
    book = Book()
    cell = book.add_sheet("X").cell(3, 4, "v")
    del book
    gc.collect()
    assert (cell.row, cell.column, cell.value) == (3, 4, "v")
    cell.value = "w"
    assert cell.value == "w"


# --- signatures ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, params",
    [
        ("add_sheet", "($self, name, sheet_state=\"visible\")"),
        ("copy_sheet", "($self, sheet)"),
        ("get_sheet_index", "($self, idx)"),
        ("get_sheet_name", "($self, name)"),
        ("to_json", "($self)"),
        ("to_dict", "($self)"),
    ],
)
def test_method_signatures(name, params):
    assert getattr(Book, name).__text_signature__ == params


def test_class_signature():
    assert Book.__text_signature__ == "()"
