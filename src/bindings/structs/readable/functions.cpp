// The search functions of `readable`, over a list of cells.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/searches.hpp"

namespace vellox::py {

PyObject* create_finder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

#define FUNCTION(S, doc) {search::S::name, VELLOX_FASTCALL(search::list_function<search::S>), doc}

PyMethodDef readable_functions[] = {
    {"create_finder", VELLOX_FASTCALL(create_finder), "create_finder(sheets)\n--\n\n"},
    FUNCTION(FindCellByCoords, "find_cell_by_coords(row, col, cells)\n--\n\n"),
    FUNCTION(FindValueByCoords, "find_value_by_coords(row, col, cells)\n--\n\n"),
    FUNCTION(FindCellByRegex, "find_cell_by_regex(regex, cells)\n--\n\n"),
    FUNCTION(FindCellByStr, "find_cell_by_str(value, cells)\n--\n\n"),
    FUNCTION(FindCellByLetter, "find_cell_by_letter(letter, cells)\n--\n\n"),
    FUNCTION(FindCellsByRegex, "find_cells_by_regex(regex, cells)\n--\n\n"),
    FUNCTION(FindCellsByStr, "find_cells_by_str(value, cells)\n--\n\n"),
    FUNCTION(FindCellsForRowsByRegex, "find_cells_for_rows_by_regex(regex, col_stop, cells)\n--\n\n"),
    FUNCTION(FindCellsForColsByRegex, "find_cells_for_cols_by_regex(regex, row_stop, cells)\n--\n\n"),
    FUNCTION(FindCellsMultiRegex, "find_cells_multi_regex(before_regex, after_regex, cells)\n--\n\n"),
    FUNCTION(FindCellsBetweenRegex, "find_cells_between_regex(before_regex, after_regex, cells)\n--\n\n"),
    FUNCTION(FindCellsRangeRows, "find_cells_range_rows(start_row, end_row, cells)\n--\n\n"),
    FUNCTION(FindCellsRangeCols, "find_cells_range_cols(start_col, end_col, cells)\n--\n\n"),
    FUNCTION(FindValuesByColRows, "find_values_by_col_rows(col, rows, cells)\n--\n\n"),
    FUNCTION(FindValuesByRowCols, "find_values_by_row_cols(row, cols, cells)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vellox::py
