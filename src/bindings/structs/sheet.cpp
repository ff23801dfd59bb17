// The Sheet class: a live, writable handle on a shared sheet record.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/searches.hpp"
#include "bindings/structs/sheet_common.hpp"

namespace vellox::py {
namespace {

using H = Handle<SheetRecord>;

PyObject* none() { return Py_NewRef(Py_None); }

constexpr auto cell = def(
    "cell", {"row", "col", "value"}, "Cell",
    "The cell at (row, col), made if missing; a value given is parsed and replaces the old one.",
    [](H& h, Row row, Column col, std::optional<std::string_view> value) {
        std::optional<CellValue> parsed;
        if (value) parsed = parse_value(*value);
        NewHandle<CellRecord> handle(Class::Cell);
        return handle.fill(h.record->cell({row, col}, std::move(parsed)));
    });

constexpr auto set_sheet_state = def("set_sheet_state", {"state"}, "None", "Sets the sheet's state.",
                                     [](H& h, std::string state) {
                                         h.record->set_state(std::move(state));
                                         return none();
                                     });

constexpr auto add_merge_cells = def(
    "add_merge_cells", {"start_row", "end_row", "start_col", "end_col"}, "None", "Merges a range of cells.",
    [](H& h, Row r0, Row r1, Column c0, Column c1) {
        h.record->add_merge({r0, r1, c0, c1});
        return none();
    },
    Borrow::Exclusive);

constexpr auto add_comment = def(
    "add_comment", {"row", "col", "text", "author"}, "None", "Adds a comment at (row, col).",
    [](H& h, Row row, Column col, std::string text, std::string author) {
        h.record->add_comment(make_ref<CommentRecord>(row, col, std::move(text), std::move(author)));
        return none();
    },
    Borrow::Exclusive);

constexpr auto set_height_row = def("set_height_row", {"row_num", "val"}, "None", "Sets the height of a row.",
                                    [](H& h, Row r, double v) {
                                        h.record->set_row_height(r, v);
                                        return none();
                                    });
constexpr auto set_hidden_row = def("set_hidden_row", {"row_num", "val"}, "None", "Hides or shows a row.",
                                    [](H& h, Row r, bool v) {
                                        h.record->set_row_hidden(r, v);
                                        return none();
                                    });
constexpr auto set_width_column = def("set_width_column", {"col_num", "val"}, "None", "Sets the width of a column.",
                                      [](H& h, Column c, double v) {
                                          h.record->set_column_width(c, v);
                                          return none();
                                      });
constexpr auto set_hidden_column = def("set_hidden_column", {"col_num", "val"}, "None", "Hides or shows a column.",
                                       [](H& h, Column c, bool v) {
                                           h.record->set_column_hidden(c, v);
                                           return none();
                                       });

constexpr auto get_height_by_row =
    def("get_height_by_row", {"row_num"}, "float", "The height of a row (the default if never set).",
        [](H& h, Row r) { return PyFloat_FromDouble(h.record->row_height(r)); });
constexpr auto get_hidden_by_row = def("get_hidden_by_row", {"row_num"}, "bool", "Whether a row is hidden.",
                                       [](H& h, Row r) { return new_bool(h.record->row_hidden(r)); });
constexpr auto get_width_by_column =
    def("get_width_by_column", {"col_num"}, "float", "The width of a column (the default if never set).",
        [](H& h, Column c) { return PyFloat_FromDouble(h.record->column_width(c)); });
constexpr auto get_hidden_by_column = def("get_hidden_by_column", {"col_num"}, "bool", "Whether a column is hidden.",
                                          [](H& h, Column c) { return new_bool(h.record->column_hidden(c)); });

constexpr auto delete_rows = def("delete_rows", {"idx", "amount"}, "None",
                                 "Deletes amount rows from row idx on; the rows below move up.",
                                 [](H& h, Row idx, Row amount) {
                                     h.record->delete_rows(idx, amount);
                                     return none();
                                 });
constexpr auto delete_cols = def("delete_cols", {"idx", "amount"}, "None",
                                 "Deletes amount columns from column idx on; the columns to the right move left.",
                                 [](H& h, Column idx, Column amount) {
                                     h.record->delete_columns(idx, amount);
                                     return none();
                                 });

constexpr auto name = property("name", "str", "The sheet's name.", sheet_common::read_name, "name",
                               [](H& h, std::string n) { h.record->set_name(std::move(n)); });

constexpr auto comments = property("comments", "list[Comment]", "The comments, in the order they were added.",
                                   [](H& h) { return wrap_all(Class::Comment, h.record->comments()); });

using Members = Decls<name, comments, cell, set_sheet_state, add_merge_cells, add_comment, set_height_row,
                      set_hidden_row, set_width_column, set_hidden_column, get_height_by_row, get_hidden_by_row,
                      get_width_by_column, get_hidden_by_column, delete_rows, delete_cols>;

}  // namespace

PyType_Spec sheet_spec = class_spec<Class::Sheet, H>(
    "vellox.Sheet", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<SheetRecord>)}}, sheet_common::Members{}, Members{},
    search::Searches::sheet_methods{});

}  // namespace vellox::py
