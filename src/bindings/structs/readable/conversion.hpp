// Conversion of foreign cell and sheet objects (attributes, or the keys of
// a dict) into new records.
#pragma once

#include "bindings/compat.hpp"
#include "model/structs/finder/finder.hpp"
#include "model/structs/finder/search.hpp"
#include "model/structs/sheet.hpp"

namespace vellox::py {

// Interns the field names once; the module body calls it at import.
void intern_field_names();

// A new cell record from an object with row, column, value, formula,
// data_type and style_id.
CellRef foreign_cell(PyObject* obj);
// A new sheet record from an object with name, sheet_state, merge_cells, cells.
SheetRef foreign_sheet(PyObject* obj);
// The search set of a list: ReadableCell items share their record, other
// items are converted.
ListSet list_search_set(PyObject* list);
// A new finder record over the converted items of a list of foreign sheets.
Ref<FinderRecord> build_finder(PyObject* sheets);

}  // namespace vellox::py
