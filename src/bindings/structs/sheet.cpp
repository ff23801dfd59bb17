// The Sheet class: a live, writable handle on a shared sheet record.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/searches.hpp"
#include "bindings/structs/sheet_common.hpp"

namespace vellox::py {
namespace {

using H = Handle<SheetRecord>;
using M = sheet_common::Members<Class::Sheet, Class::Cell>;

PyObject* none() { return Py_NewRef(Py_None); }

template <class Body>
PyObject* shared(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw, Body body) {
    return method<SheetRecord>(Class::Sheet, Borrow::Shared, sig, self, args, nargs, kw, body);
}

#define SHEET_METHOD(fn, ...)                                                                      \
    PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {          \
        static constexpr Signature sig{"Sheet." #fn "()", __VA_ARGS__};                            \
        return shared(sig, self, args, nargs, kw, body_##fn);                                      \
    }

auto body_cell = [](H& h, Row row, Column col, std::optional<std::string_view> value) {
    std::optional<CellValue> parsed;
    if (value) parsed = parse_value(*value);
    NewHandle<CellRecord> handle(Class::Cell);
    return handle.fill(h.record->cell({row, col}, std::move(parsed)));
};
SHEET_METHOD(cell, {"row", "col", "value"}, 2)

auto body_set_sheet_state = [](H& h, std::string state) { h.record->set_state(std::move(state)); return none(); };
SHEET_METHOD(set_sheet_state, {"state"}, 1)

auto body_set_height_row = [](H& h, Row r, double v) { h.record->set_row_height(r, v); return none(); };
SHEET_METHOD(set_height_row, {"row_num", "val"}, 2)
auto body_set_hidden_row = [](H& h, Row r, bool v) { h.record->set_row_hidden(r, v); return none(); };
SHEET_METHOD(set_hidden_row, {"row_num", "val"}, 2)
auto body_set_width_column = [](H& h, Column c, double v) { h.record->set_column_width(c, v); return none(); };
SHEET_METHOD(set_width_column, {"col_num", "val"}, 2)
auto body_set_hidden_column = [](H& h, Column c, bool v) { h.record->set_column_hidden(c, v); return none(); };
SHEET_METHOD(set_hidden_column, {"col_num", "val"}, 2)

auto body_get_height_by_row = [](H& h, Row r) { return PyFloat_FromDouble(h.record->row_height(r)); };
SHEET_METHOD(get_height_by_row, {"row_num"}, 1)
auto body_get_hidden_by_row = [](H& h, Row r) { return new_bool(h.record->row_hidden(r)); };
SHEET_METHOD(get_hidden_by_row, {"row_num"}, 1)
auto body_get_width_by_column = [](H& h, Column c) { return PyFloat_FromDouble(h.record->column_width(c)); };
SHEET_METHOD(get_width_by_column, {"col_num"}, 1)
auto body_get_hidden_by_column = [](H& h, Column c) { return new_bool(h.record->column_hidden(c)); };
SHEET_METHOD(get_hidden_by_column, {"col_num"}, 1)

auto body_delete_rows = [](H& h, Row idx, Row amount) { h.record->delete_rows(idx, amount); return none(); };
SHEET_METHOD(delete_rows, {"idx", "amount"}, 2)
auto body_delete_cols = [](H& h, Column idx, Column amount) { h.record->delete_columns(idx, amount); return none(); };
SHEET_METHOD(delete_cols, {"idx", "amount"}, 2)

// The two layout additions take the handle exclusively.
PyObject* add_merge_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Sheet.add_merge_cells()", {"start_row", "end_row", "start_col", "end_col"}, 4};
    return method<SheetRecord>(Class::Sheet, Borrow::Exclusive, sig, self, args, nargs, kw,
                               [](H& h, Row r0, Row r1, Column c0, Column c1) {
                                   h.record->add_merge({r0, r1, c0, c1});
                                   return none();
                               });
}

PyObject* add_comment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Sheet.add_comment()", {"row", "col", "text", "author"}, 4};
    return method<SheetRecord>(Class::Sheet, Borrow::Exclusive, sig, self, args, nargs, kw,
                               [](H& h, Row row, Column col, std::string text, std::string author) {
                                   h.record->add_comment(make_ref<CommentRecord>(row, col, std::move(text), std::move(author)));
                                   return none();
                               });
}

PyObject* get_comments(PyObject* s, void*) {
    return getter<SheetRecord>(Class::Sheet, s, [](H& h) { return wrap_all(Class::Comment, h.record->comments()); });
}

int set_name(PyObject* s, PyObject* v, void*) {
    return setter<SheetRecord, std::string>(Class::Sheet, s, v, "name", [](H& h, std::string n) { h.record->set_name(std::move(n)); });
}

#define FAST(fn) VELLOX_FASTCALL(fn)
#define SEARCH(S, doc) VELLOX_SHEET_SEARCH(search::S, Class::Sheet, Class::Cell, false, doc)

PyMethodDef methods[] = {
    {"cell", FAST(cell), "cell($self, row, col, value=None)\n--\n\n"},
    {"get_value_cell", FAST(M::get_value_cell), "get_value_cell($self, row, col)\n--\n\n"},
    {"get_cells_by_range", FAST(M::get_cells_by_range),
     "get_cells_by_range($self, start_row=None, end_row=None, start_col=None, end_col=None)\n--\n\n"},
    {"set_sheet_state", FAST(set_sheet_state), "set_sheet_state($self, state)\n--\n\n"},
    {"add_merge_cells", FAST(add_merge_cells), "add_merge_cells($self, start_row, end_row, start_col, end_col)\n--\n\n"},
    {"add_comment", FAST(add_comment), "add_comment($self, row, col, text, author)\n--\n\n"},
    {"set_height_row", FAST(set_height_row), "set_height_row($self, row_num, val)\n--\n\n"},
    {"set_hidden_row", FAST(set_hidden_row), "set_hidden_row($self, row_num, val)\n--\n\n"},
    {"set_width_column", FAST(set_width_column), "set_width_column($self, col_num, val)\n--\n\n"},
    {"set_hidden_column", FAST(set_hidden_column), "set_hidden_column($self, col_num, val)\n--\n\n"},
    {"get_height_by_row", FAST(get_height_by_row), "get_height_by_row($self, row_num)\n--\n\n"},
    {"get_hidden_by_row", FAST(get_hidden_by_row), "get_hidden_by_row($self, row_num)\n--\n\n"},
    {"get_width_by_column", FAST(get_width_by_column), "get_width_by_column($self, col_num)\n--\n\n"},
    {"get_hidden_by_column", FAST(get_hidden_by_column), "get_hidden_by_column($self, col_num)\n--\n\n"},
    {"delete_rows", FAST(delete_rows), "delete_rows($self, idx, amount)\n--\n\n"},
    {"delete_cols", FAST(delete_cols), "delete_cols($self, idx, amount)\n--\n\n"},
    SEARCH(FindCellByStr, "find_cell_by_str($self, value)\n--\n\n"),
    SEARCH(FindCellsByStr, "find_cells_by_str($self, value)\n--\n\n"),
    SEARCH(FindCellByLetter, "find_cell_by_letter($self, letter)\n--\n\n"),
    SEARCH(FindValueByCoords, "find_value_by_coords($self, row, col)\n--\n\n"),
    SEARCH(FindCellsRangeRows, "find_cells_range_rows($self, start_row, end_row)\n--\n\n"),
    SEARCH(FindCellsRangeCols, "find_cells_range_cols($self, start_col, end_col)\n--\n\n"),
    SEARCH(FindCellByRegex, "find_cell_by_regex($self, regex)\n--\n\n"),
    SEARCH(FindCellsByRegex, "find_cells_by_regex($self, regex)\n--\n\n"),
    SEARCH(FindCellsForRowsByRegex, "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"),
    SEARCH(FindCellsForColsByRegex, "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"),
    SEARCH(FindCellsMultiRegex, "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"),
    SEARCH(FindCellsBetweenRegex, "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"name", M::name, set_name, "", nullptr},
    {"cells", M::cells, nullptr, "", nullptr},
    {"max_row", M::max_row, nullptr, "", nullptr},
    {"max_column", M::max_column, nullptr, "", nullptr},
    {"sheet_state", M::sheet_state, nullptr, "", nullptr},
    {"merge_cells", M::merge_cells, nullptr, "", nullptr},
    {"comments", get_comments, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<SheetRecord>)},
    {Py_tp_repr, reinterpret_cast<void*>(M::repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec sheet_spec = {
    "vellox.Sheet", sizeof(H), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace vellox::py
