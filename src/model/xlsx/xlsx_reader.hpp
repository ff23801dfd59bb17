// The reader of .xlsx workbooks: every worksheet, in workbook order, as a
// sheet record whose cells carry what a foreign-cell conversion gives them
// (value, value kind, data-type code, formula, style id), with merged
// ranges and sheet state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/structs/sheet.hpp"
#include "model/xlsx/zip_reader.hpp"

namespace vellox::xlsx {

// Reads the workbook at `path`; worksheets are parsed in parallel on the
// worker pool. Throws OpenError when the file cannot be opened and
// FormatError (naming the file and the part) for anything malformed.
std::vector<SheetRef> read_workbook(const std::string& path);

// The formula `formula` (with its leading "=") written for the cell at
// (row, column), as it reads in the cell at (to_row, to_column): relative
// references move, absolute ones ($) stay; whitespace runs become one
// character. False when a reference would leave the grid.
bool translate_formula(std::string_view formula, Row row, Column column, Row to_row, Column to_column,
                       std::string& out);

// Whether a number format shows a date (or time), and whether it shows an
// elapsed time ([h], [m], [s]).
bool is_date_format(std::string_view format);
bool is_elapsed_format(std::string_view format);

}  // namespace vellox::xlsx
