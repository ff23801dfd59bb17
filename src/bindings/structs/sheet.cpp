// The Sheet class: a live, writable handle on a shared sheet record.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/structs/classes.hpp"
#include "bindings/structs/searches.hpp"
#include "bindings/structs/sheet_common.hpp"

namespace vellox::py {
namespace {

using H = Handle<SheetRecord>;

// Every setter below returns this so the Python call gives None as a new, counted reference.
PyObject* none() { return Py_NewRef(Py_None); }

constexpr auto cell = def("cell", {"row", "col", "value"}, "Cell",
                          "The cell at (row, col), made if missing; a value given is parsed and replaces the old one.",
                          [](H& h, Row row, Column col, std::optional<std::string_view> value) {
                              // The value text is parsed only when given; with None, parsed stays
                              // empty and the record's cell call gets no new value, so an existing
                              // cell keeps the one it has.
                              std::optional<CellValue> parsed;
                              if (value) parsed = parse_value(*value);
                              // The result is always wrapped as the writable Cell class, whatever
                              // class the caller reached the sheet through.
                              NewHandle<CellRecord> handle(Class::Cell);
                              // The record call both finds or creates the cell at the coordinate
                              // and applies the parsed value.
                              return handle.fill(h.record->cell({row, col}, std::move(parsed)));
                          });

// Any string is stored as the state; nothing here checks it against "visible" or "hidden".
constexpr auto set_sheet_state =
    def("set_sheet_state", {"state"}, "None", "Sets the sheet's state.", [](H& h, std::string state) {
        h.record->set_state(std::move(state));
        return none();
    });

// The four bounds go into the range in the same order, start_row, end_row, start_col, end_col,
// that merge_cells reports them back; no order between start and end is checked here.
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
        // The record is built here and shared by reference, so the comments property later hands
        // out handles on this same object.
        h.record->add_comment(make_ref<CommentRecord>(row, col, std::move(text), std::move(author)));
        return none();
    },
    Borrow::Exclusive);

// A layout update: calls the record's setter with the two arguments.
template <class K, class V, void (SheetRecord::*Set)(K, V)>
constexpr auto update = [](H& h, K k, V v) {
    (h.record.get()->*Set)(k, v);
    // A Python method must return an owned object, so each layout setter returns a new reference
    // to None.
    return none();
};
// A layout read: the record's getter for one row or column.
template <class K, class R, R (SheetRecord::*Get)(K) const>
constexpr auto read = [](H& h, K k) { return to_python((h.record.get()->*Get)(k)); };

constexpr auto set_height_row = def("set_height_row", {"row_num", "val"}, "None", "Sets the height of a row.",
                                    update<Row, double, &SheetRecord::set_row_height>);
constexpr auto set_hidden_row = def("set_hidden_row", {"row_num", "val"}, "None", "Hides or shows a row.",
                                    update<Row, bool, &SheetRecord::set_row_hidden>);
constexpr auto set_width_column = def("set_width_column", {"col_num", "val"}, "None", "Sets the width of a column.",
                                      update<Column, double, &SheetRecord::set_column_width>);
constexpr auto set_hidden_column = def("set_hidden_column", {"col_num", "val"}, "None", "Hides or shows a column.",
                                       update<Column, bool, &SheetRecord::set_column_hidden>);
constexpr auto get_height_by_row =
    def("get_height_by_row", {"row_num"}, "float", "The height of a row (the default if never set).",
        read<Row, double, &SheetRecord::row_height>);
constexpr auto get_hidden_by_row = def("get_hidden_by_row", {"row_num"}, "bool", "Whether a row is hidden.",
                                       read<Row, bool, &SheetRecord::row_hidden>);
constexpr auto get_width_by_column =
    def("get_width_by_column", {"col_num"}, "float", "The width of a column (the default if never set).",
        read<Column, double, &SheetRecord::column_width>);
constexpr auto get_hidden_by_column = def("get_hidden_by_column", {"col_num"}, "bool", "Whether a column is hidden.",
                                          read<Column, bool, &SheetRecord::column_hidden>);
// Through update<Row, Row, ...> the amount is converted as a Row, so it has the same range as a
// row number.
constexpr auto delete_rows =
    def("delete_rows", {"idx", "amount"}, "None", "Deletes amount rows from row idx on; the rows below move up.",
        update<Row, Row, &SheetRecord::delete_rows>);
constexpr auto delete_cols = def("delete_cols", {"idx", "amount"}, "None",
                                 "Deletes amount columns from column idx on; the columns to the right move left.",
                                 update<Column, Column, &SheetRecord::delete_columns>);

// The getter is the shared read_name lambda; only this class pairs it with a setter, so renaming
// is possible through Sheet alone.
constexpr auto name = property("name", "str", "The sheet's name.", sheet_common::read_name, "name",
                               [](H& h, std::string n) { h.record->set_name(std::move(n)); });

// Each comment record is wrapped in a new Comment handle, in the order the record returns them.
constexpr auto comments = property("comments", "list[Comment]", "The comments, in the order they were added.",
                                   [](H& h) { return wrap_all(Class::Comment, h.record->comments()); });

using Members = Decls<name, comments, cell, set_sheet_state, add_merge_cells, add_comment, set_height_row,
                      set_hidden_row, set_width_column, set_hidden_column, get_height_by_row, get_hidden_by_row,
                      get_width_by_column, get_hidden_by_column, delete_rows, delete_cols>;

}  // namespace

// Python code cannot construct a Sheet; handles come only from methods such as add_sheet or
// get_sheet_name. The members combine the shared set, the ones above and the search methods.
PyType_Spec sheet_spec = class_spec<Class::Sheet, H>(
    "vellox.Sheet", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<SheetRecord>)}}, sheet_common::Members{}, Members{},
    search::Searches::sheet_methods{});

}  // namespace vellox::py
