// The ReadableSheet class: a read-only handle on a sheet record built from
// a foreign sheet; its searches release the interpreter while they run.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/searches.hpp"
#include "bindings/structs/sheet_common.hpp"

namespace vellox::py {
namespace {

using H = Handle<SheetRecord>;
using M = sheet_common::Members<Class::ReadableSheet, Class::ReadableCell>;

#define FAST(fn) VELLOX_FASTCALL(fn)
#define SEARCH(S, doc) VELLOX_SHEET_SEARCH(search::S, Class::ReadableSheet, Class::ReadableCell, true, doc)

PyMethodDef methods[] = {
    {"get_value_cell", FAST(M::get_value_cell), "get_value_cell($self, row, col)\n--\n\n"},
    {"get_cells_by_range", FAST(M::get_cells_by_range),
     "get_cells_by_range($self, start_row=None, end_row=None, start_col=None, end_col=None)\n--\n\n"},
    SEARCH(FindCellByCoords, "find_cell_by_coords($self, row, col)\n--\n\n"),
    SEARCH(FindValueByCoords, "find_value_by_coords($self, row, col)\n--\n\n"),
    SEARCH(FindCellByRegex, "find_cell_by_regex($self, regex)\n--\n\n"),
    SEARCH(FindCellByStr, "find_cell_by_str($self, value)\n--\n\n"),
    SEARCH(FindCellByLetter, "find_cell_by_letter($self, letter)\n--\n\n"),
    SEARCH(FindCellsByRegex, "find_cells_by_regex($self, regex)\n--\n\n"),
    SEARCH(FindCellsByStr, "find_cells_by_str($self, value)\n--\n\n"),
    SEARCH(FindCellsForRowsByRegex, "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"),
    SEARCH(FindCellsForColsByRegex, "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"),
    SEARCH(FindCellsMultiRegex, "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"),
    SEARCH(FindCellsBetweenRegex, "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"),
    SEARCH(FindCellsRangeRows, "find_cells_range_rows($self, start_row, end_row)\n--\n\n"),
    SEARCH(FindCellsRangeCols, "find_cells_range_cols($self, start_col, end_col)\n--\n\n"),
    SEARCH(FindValuesByColRows, "find_values_by_col_rows($self, col, rows)\n--\n\n"),
    SEARCH(FindValuesByRowCols, "find_values_by_row_cols($self, row, cols)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"name", M::name, nullptr, "", nullptr},
    {"sheet_state", M::sheet_state, nullptr, "", nullptr},
    {"max_row", M::max_row, nullptr, "", nullptr},
    {"max_column", M::max_column, nullptr, "", nullptr},
    {"cells", M::cells, nullptr, "", nullptr},
    {"merge_cells", M::merge_cells, nullptr, "", nullptr},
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

PyType_Spec readable_sheet_spec = {
    "vellox.readable.ReadableSheet", sizeof(H), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace vellox::py
