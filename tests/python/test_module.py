"""What the extension registers and how: names and their order, class
identity, which classes can be created or derived from, the version and the
constants, the `readable` submodule in sys.modules, and the text signatures
that make inspect.signature work on every callable."""
import importlib.util
import inspect
import pathlib
import pydoc
import subprocess
import sys
import textwrap
import types

import pytest

import vellox._vellox as _vellox
from vellox import readable

MAIN_ALL = [
    "__version__",
    "Service",
    "Book",
    "Sheet",
    "Cell",
    "Comment",
    "version",
    "column_number_to_letter",
    "get_letter_coordinate",
    "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH",
    "readable",
]

# Search functions of `readable`, in registration order, with their
# parameters before the trailing `cells`.
SEARCHES = {
    "find_cell_by_coords": "row, col",
    "find_value_by_coords": "row, col",
    "find_cell_by_regex": "regex",
    "find_cell_by_str": "value",
    "find_cell_by_letter": "letter",
    "find_cells_by_regex": "regex",
    "find_cells_by_str": "value",
    "find_cells_for_rows_by_regex": "regex, col_stop",
    "find_cells_for_cols_by_regex": "regex, row_stop",
    "find_cells_multi_regex": "before_regex, after_regex",
    "find_cells_between_regex": "before_regex, after_regex",
    "find_cells_range_rows": "start_row, end_row",
    "find_cells_range_cols": "start_col, end_col",
    "find_values_by_col_rows": "col, rows",
    "find_values_by_row_cols": "row, cols",
}
SHEET_LACKS = {"find_cell_by_coords", "find_values_by_col_rows", "find_values_by_row_cols"}

READABLE_ALL = ["Finder", "ReadableSheet", "ReadableCell", "create_finder", *SEARCHES]

BY_RANGE = "($self, start_row=None, end_row=None, start_col=None, end_col=None)"

# Every method of every class, with its exact text signature.
METHODS = {
    "Service": {
        "summary_0": "($self, sheets, /, **kwargs)",
        "_fmt_0": "($self, **kwargs)",
        "_add_sheet": '($self, name, sheet_state="visible")',
        "_copy_sheet": "($self, sheet)",
        "_get_sheet_index": "($self, idx)",
        "_get_sheet_name": "($self, name)",
        "to_json": "($self)",
        "to_dict": "($self)",
    },
    "Book": {
        "add_sheet": '($self, name, sheet_state="visible")',
        "copy_sheet": "($self, sheet)",
        "get_sheet_index": "($self, idx)",
        "get_sheet_name": "($self, name)",
        "to_json": "($self)",
        "to_dict": "($self)",
    },
    "Sheet": {
        "cell": "($self, row, col, value=None)",
        "get_value_cell": "($self, row, col)",
        "get_cells_by_range": BY_RANGE,
        "set_sheet_state": "($self, state)",
        "add_merge_cells": "($self, start_row, end_row, start_col, end_col)",
        "add_comment": "($self, row, col, text, author)",
        "set_height_row": "($self, row_num, val)",
        "set_hidden_row": "($self, row_num, val)",
        "set_width_column": "($self, col_num, val)",
        "set_hidden_column": "($self, col_num, val)",
        "get_height_by_row": "($self, row_num)",
        "get_hidden_by_row": "($self, row_num)",
        "get_width_by_column": "($self, col_num)",
        "get_hidden_by_column": "($self, col_num)",
        "delete_rows": "($self, idx, amount)",
        "delete_cols": "($self, idx, amount)",
        **{n: f"($self, {p})" for n, p in SEARCHES.items() if n not in SHEET_LACKS},
    },
    "Cell": {
        "set_value_number": "($self, value)",
        "set_value_integer": "($self, value)",
        "set_value_bool": "($self, value)",
        "set_value_datetime": "($self, value)",
    },
    "Comment": {},
    "Finder": {
        "get_sheet_index": "($self, idx)",
        "find_sheet_by_name": "($self, name)",
        "find_sheet_by_regex": "($self, pattern)",
        "get_sheets_with_names": "($self, name_list)",
        "get_sheets_without_names": "($self, name_list)",
    },
    "ReadableSheet": {
        "get_value_cell": "($self, row, col)",
        "get_cells_by_range": BY_RANGE,
        **{n: f"($self, {p})" for n, p in SEARCHES.items()},
    },
    "ReadableCell": {},
}

MAIN_CLASSES = ["Service", "Book", "Sheet", "Cell", "Comment"]
READABLE_CLASSES = ["Finder", "ReadableSheet", "ReadableCell"]


def cls(name):
    return getattr(_vellox if name in MAIN_CLASSES else readable, name)


def run_python(code):
    """Runs code in a fresh interpreter, so that import-level experiments do
    not disturb this test process."""
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=120,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


# --- registration -----------------------------------------------------------

def test_all_lists_registration_order():
    assert _vellox.__all__ == MAIN_ALL
    assert readable.__all__ == READABLE_ALL
    for module in (_vellox, readable):
        for name in module.__all__:
            assert hasattr(module, name), name


def test_readable_is_the_registered_submodule():
    import vellox.readable as imported
    from vellox.readable import Finder

    assert isinstance(_vellox.readable, types.ModuleType)
    assert _vellox.readable is sys.modules["vellox.readable"]
    assert imported is _vellox.readable
    assert readable is _vellox.readable
    assert Finder is readable.Finder
    # The submodule keeps its own short name; its classes say where they live.
    assert readable.__name__ == "readable"


@pytest.mark.parametrize("name", MAIN_CLASSES + READABLE_CLASSES)
def test_class_identity(name):
    klass = cls(name)
    assert isinstance(klass, type)
    assert klass.__name__ == name
    assert klass.__qualname__ == name
    assert klass.__module__ == ("vellox" if name in MAIN_CLASSES else "vellox.readable")


@pytest.mark.parametrize("module", [_vellox, readable], ids=["_vellox", "readable"])
def test_functions_are_bound_to_their_module(module):
    functions = [getattr(module, n) for n in module.__all__
                 if isinstance(getattr(module, n), types.BuiltinFunctionType)]
    expected = 3 if module is _vellox else 16
    assert len(functions) == expected
    for fn in functions:
        assert fn.__self__ is module
        assert fn.__module__ == module.__name__


# --- classes that can and cannot be created or derived from ------------------

@pytest.mark.parametrize("name", ["Sheet", "Cell", "Comment", "ReadableSheet", "ReadableCell"])
def test_classes_made_only_by_the_system_cannot_be_called(name):
    with pytest.raises(TypeError, match="cannot create"):
        cls(name)()


def test_instantiable_classes():
    assert isinstance(_vellox.Book(), _vellox.Book)
    assert isinstance(_vellox.Service(None), _vellox.Service)
    assert isinstance(readable.Finder([]), readable.Finder)


@pytest.mark.parametrize("name", ["Book", "Sheet", "Cell", "Comment", *READABLE_CLASSES])
def test_final_classes_refuse_subclassing(name):
    with pytest.raises(TypeError):
        type("Derived", (cls(name),), {})


def test_service_is_subclassable():
    class Report(_vellox.Service):
        pass

    report = Report(None)
    assert isinstance(report, _vellox.Service)
    # Instances of derived classes get the ordinary instance dictionary.
    report.extra = 1
    assert report.extra == 1


# --- version and constants ----------------------------------------------------

def test_version():
    assert _vellox.__version__ == "0.12.1"
    assert _vellox.version() == "0.12.1"
    assert type(_vellox.version()) is str


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1})])
def test_version_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        _vellox.version(*args, **kwargs)


def test_default_dimensions_are_floats():
    assert type(_vellox.DEFAULT_ROW_HEIGHT) is float
    assert type(_vellox.DEFAULT_COLUMN_WIDTH) is float
    assert _vellox.DEFAULT_ROW_HEIGHT == 20.0
    assert _vellox.DEFAULT_COLUMN_WIDTH == 22.5


# --- text signatures and docstrings ----------------------------------------------

def test_module_function_docstrings():
    assert _vellox.version.__text_signature__ == "()"
    assert _vellox.version.__doc__ == (
        "Returns the version of the underlying skarnel library.\n\n"
        "Returns\n-------\nversion : str\n"
        "  The version of the underlying skarnel library.\n"
    )
    assert _vellox.column_number_to_letter.__text_signature__ == "(col)"
    assert _vellox.column_number_to_letter.__doc__ == "Преобразование номера колонки в букву."
    assert _vellox.get_letter_coordinate.__text_signature__ == "(row, col)"
    assert _vellox.get_letter_coordinate.__doc__ == "Преобразование номера колонки в координату."


@pytest.mark.parametrize("name", READABLE_ALL[3:])
def test_readable_function_signatures(name):
    fn = getattr(readable, name)
    params = "sheets" if name == "create_finder" else SEARCHES[name] + ", cells"
    assert fn.__text_signature__ == f"({params})"
    sig = inspect.signature(fn)
    assert ", ".join(sig.parameters) == params


@pytest.mark.parametrize("name, signature", [
    ("Service", "(conn_db)"),
    ("Book", "()"),
    ("Finder", "(sheets)"),
    ("Sheet", None),
    ("Cell", None),
    ("Comment", None),
    ("ReadableSheet", None),
    ("ReadableCell", None),
])
def test_class_text_signatures(name, signature):
    klass = cls(name)
    assert klass.__text_signature__ == signature
    if signature is not None:
        assert str(inspect.signature(klass)) == signature


@pytest.mark.parametrize("name", list(METHODS))
def test_methods_and_their_signatures(name):
    klass = cls(name)
    methods = {n for n, v in vars(klass).items()
               if isinstance(v, types.MethodDescriptorType) and not n.startswith("__")}
    assert methods == set(METHODS[name])
    for method, text in METHODS[name].items():
        descriptor = getattr(klass, method)
        assert descriptor.__text_signature__ == text, method
        sig = inspect.signature(descriptor)
        assert next(iter(sig.parameters)) == "self", method


def test_signatures_of_bound_methods_read_naturally(book):
    sheet = book.add_sheet("S")
    assert str(inspect.signature(sheet.cell)) == "(row, col, value=None)"
    assert str(inspect.signature(book.add_sheet)) == "(name, sheet_state='visible')"
    service = _vellox.Service(None)
    assert str(inspect.signature(service.summary_0)) == "(sheets, /, **kwargs)"
    assert str(inspect.signature(service._fmt_0)) == "(**kwargs)"
    assert str(inspect.signature(book.to_json)) == "()"


# --- import behaviour (in a fresh interpreter) -----------------------------------

def test_repeated_import_returns_the_same_module():
    out = run_python("""
        import importlib, sys
        import vellox._vellox as first
        main_all = list(first.__all__)
        sub_all = list(first.readable.__all__)
        del sys.modules["vellox._vellox"]
        second = importlib.import_module("vellox._vellox")
        assert second is first, "a second module object was built"
        assert second.__all__ == main_all, second.__all__
        assert second.readable.__all__ == sub_all, second.readable.__all__
        assert second.readable is sys.modules["vellox.readable"]
        assert second.Book is first.Book
        print("ok")
    """)
    assert out.strip() == "ok"


def test_import_readable_after_extension():
    out = run_python("""
        import sys
        import vellox._vellox
        import vellox.readable
        assert vellox._vellox.readable is sys.modules["vellox.readable"]
        from vellox.readable import Finder, create_finder
        assert Finder is vellox._vellox.readable.Finder
        print("ok")
    """)
    assert out.strip() == "ok"


def test_import_from_a_subinterpreter_is_refused():
    # The subinterpreter writes what it saw into a file; the main
    # interpreter's module must keep working afterwards.
    out = run_python("""
        import os, sys, tempfile, textwrap
        try:
            import _interpreters
        except ImportError:
            print("skip: no _interpreters module")
            sys.exit(0)
        import vellox._vellox as main_module
        fd, path = tempfile.mkstemp()
        os.close(fd)
        script = textwrap.dedent('''
            try:
                import vellox._vellox
            except ImportError as e:
                result = "ImportError: " + str(e)
            except BaseException as e:
                result = type(e).__name__ + ": " + str(e)
            else:
                result = "imported"
            with open(PATH, "w") as f:
                f.write(result)
        ''').replace("PATH", repr(path))
        try:
            config = _interpreters.new_config("legacy")
            interp = _interpreters.create(config)
        except Exception as e:
            print("skip: cannot create a legacy subinterpreter:", e)
            sys.exit(0)
        run = getattr(_interpreters, "exec", None) or _interpreters.run_string
        run(interp, script)
        _interpreters.destroy(interp)
        with open(path) as f:
            result = f.read()
        os.unlink(path)
        print(result)
        assert main_module.get_letter_coordinate(1, 1) == "A1"
    """)
    if out.startswith("skip:"):
        pytest.skip(out.strip())
    assert out.startswith("ImportError: "), out
    assert "subinterpreter" in out.lower(), out


# --- the stubs and the declarations ------------------------------------------------

def _stubgen():
    path = pathlib.Path(__file__).resolve().parents[2] / "tools" / "stubgen.py"
    spec = importlib.util.spec_from_file_location("stubgen", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_committed_stubs_are_generated_from_the_declarations():
    stubgen = _stubgen()
    entries = _vellox._stub_entries()
    for module, path in stubgen.STUBS.items():
        text = path.read_text()
        assert stubgen.generate(entries, text, module) == text, f"run python tools/stubgen.py ({path.name})"


def test_every_declared_callable_describes_itself():
    for module, owner, kind, name, *_rest, doc, _setter, _setter_type in _vellox._stub_entries():
        assert doc.strip(), (module, owner, name)
    assert readable.find_cells_by_str.__doc__ == "The cells whose value is the text."
    assert _vellox.Sheet.find_cells_by_str.__doc__ == readable.find_cells_by_str.__doc__
    help_text = pydoc.render_doc(_vellox.Sheet.cell, renderer=pydoc.plaintext)
    assert "cell(self, /, row, col, value=None)" in help_text or "cell(self, row, col, value=None)" in help_text
    assert "made if missing" in help_text
