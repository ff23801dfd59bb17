// Members that Sheet and ReadableSheet share: both wrap the same sheet
// record and differ in the class of the cells they hand out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bindings/handle.hpp"
#include "model/structs/sheet.hpp"

namespace vellox::py::sheet_common {

using H = Handle<SheetRecord>;

inline PyObject* merged_ranges(const std::vector<MergedRange>& ranges) {
    return new_list(ranges, [](const MergedRange& m) {
        return Py_BuildValue("(kkkk)", static_cast<unsigned long>(m.start_row), static_cast<unsigned long>(m.end_row),
                             static_cast<unsigned long>(m.start_col), static_cast<unsigned long>(m.end_col));
    });
}

template <Class Owner, Class Result>
struct Members {
    static PyObject* name(PyObject* s, void*) {
        return getter<SheetRecord>(Owner, s, [](H& h) { return new_text(h.record->name()); });
    }
    static PyObject* sheet_state(PyObject* s, void*) {
        return getter<SheetRecord>(Owner, s, [](H& h) { return new_text(h.record->state()); });
    }
    static PyObject* cells(PyObject* s, void*) {
        return getter<SheetRecord>(Owner, s, [](H& h) { return wrap_all(Result, h.record->cells_in_order()); });
    }
    static PyObject* max_row(PyObject* s, void*) {
        return getter<SheetRecord>(Owner, s, [](H& h) { return PyLong_FromUnsignedLong(h.record->max_row()); });
    }
    static PyObject* max_column(PyObject* s, void*) {
        return getter<SheetRecord>(Owner, s, [](H& h) { return PyLong_FromUnsignedLong(h.record->max_column()); });
    }
    static PyObject* merge_cells(PyObject* s, void*) {
        return getter<SheetRecord>(Owner, s, [](H& h) { return merged_ranges(h.record->merges()); });
    }
    static PyObject* repr(PyObject* s) {
        return getter<SheetRecord>(Owner, s, [](H& h) {
            auto [n, count] = h.record->name_and_count();
            return new_text(std::string(class_name(Owner)) + " (" + n + ") cells: " + std::to_string(count));
        });
    }

    static PyObject* get_value_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
        static const std::string full = std::string(class_name(Owner)) + ".get_value_cell()";
        static const Signature sig(full.c_str(), std::array{"row", "col"}, 2);
        return method<SheetRecord>(Owner, Borrow::Shared, sig, self, args, nargs, kw, [](H& h, Row row, Column col) {
            return new_text(h.record->value_text({row, col}));
        });
    }

    static PyObject* get_cells_by_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
        static const std::string full = std::string(class_name(Owner)) + ".get_cells_by_range()";
        static const Signature sig(full.c_str(), std::array{"start_row", "end_row", "start_col", "end_col"}, 0);
        return method<SheetRecord>(Owner, Borrow::Shared, sig, self, args, nargs, kw,
                                   [](H& h, std::optional<Row> r0, std::optional<Row> r1, std::optional<Column> c0,
                                      std::optional<Column> c1) {
                                       return wrap_all(Result, h.record->cells_in_range(r0.value_or(1), r1.value_or(1048576),
                                                                                        c0.value_or(1), c1.value_or(16384)));
                                   });
    }
};

}  // namespace vellox::py::sheet_common
