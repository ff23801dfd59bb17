// The members that Sheet and ReadableSheet share: both wrap the same sheet
// record and differ in the class of the cells they hand out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bindings/declare.hpp"
#include "model/structs/sheet.hpp"

namespace vellox::py::sheet_common {

using H = Handle<SheetRecord>;

// Each merged range becomes a 4-tuple of ints; the "k" format needs unsigned long, hence the
// casts. For example, {2, 3, 1, 4} gives (2, 3, 1, 4).
inline PyObject* merged_ranges(const std::vector<MergedRange>& ranges) {
    return new_list(ranges, [](const MergedRange& m) {
        return Py_BuildValue("(kkkk)", static_cast<unsigned long>(m.start_row), static_cast<unsigned long>(m.end_row),
                             static_cast<unsigned long>(m.start_col), static_cast<unsigned long>(m.end_col));
    });
}

// A bare lambda rather than a property, so that Sheet can build its own name property from it with
// a setter while the shared set leaves it out.
constexpr auto read_name = [](H& h) { return new_text(h.record->name()); };
constexpr auto sheet_state = property("sheet_state", "str", "The sheet's state: \"visible\", \"hidden\" or another.",
                                      [](H& h) { return new_text(h.record->state()); });
constexpr auto max_row = property("max_row", "int", "The highest row number of a cell, or 0 without cells.",
                                  [](H& h) { return PyLong_FromUnsignedLong(h.record->max_row()); });
constexpr auto max_column = property("max_column", "int", "The highest column number of a cell, or 0 without cells.",
                                     [](H& h) { return PyLong_FromUnsignedLong(h.record->max_column()); });
// cell_class maps the class of self to its cell class, so a Sheet hands out Cell objects and the
// other sheet class its own kind.
constexpr auto cells = property("cells", "list[{cell}]", "The cells, in row-major order.", [](This<SheetRecord> self) {
    return wrap_all(cell_class(self.cls), self->cells_in_order());
});
constexpr auto merge_cells = property("merge_cells", "list[tuple[int, int, int, int]]",
                                      "The merged ranges: (start_row, end_row, start_col, end_col) each.",
                                      [](H& h) { return merged_ranges(h.record->merges()); });

constexpr auto get_value_cell =
    def("get_value_cell", {"row", "col"}, "str", "The text of the value at (row, col); \"\" without a cell.",
        [](H& h, Row row, Column col) { return new_text(h.record->value_text({row, col})); });

constexpr auto get_cells_by_range = def(
    "get_cells_by_range", {"start_row", "end_row", "start_col", "end_col"}, "list[{cell}]",
    "The cells of a block of rows and columns, row-major; a bound left out is the grid's edge.",
    [](This<SheetRecord> self, std::optional<Row> r0, std::optional<Row> r1, std::optional<Column> c0,
       std::optional<Column> c1) {
        // Left-out bounds become the grid's edges, rows 1 to 1048576 and columns 1 to 16384. For
        // example, get_cells_by_range(2, None, None, 3) covers rows 2 to 1048576 and columns 1 to
        // 3.
        return wrap_all(cell_class(self.cls),
                        self->cells_in_range(r0.value_or(1), r1.value_or(1048576), c0.value_or(1), c1.value_or(16384)));
    });

constexpr auto repr = py::repr([](This<SheetRecord> self) {
    // Name and count come from a single record call rather than two separate reads.
    auto [n, count] = self->name_and_count();
    // For example, a Sheet named Data holding 5 cells shows as "Sheet (Data) cells: 5".
    return std::string(class_name(self.cls)) + " (" + n + ") cells: " + std::to_string(count);
});

// Every shared member but the name, which only Sheet may change.
using Members = Decls<sheet_state, max_row, max_column, cells, merge_cells, get_value_cell, get_cells_by_range, repr>;

}  // namespace vellox::py::sheet_common
