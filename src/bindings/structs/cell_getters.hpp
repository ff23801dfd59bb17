// Getters shared by Cell and ReadableCell: both wrap the same cell record.
#pragma once

#include <optional>
#include <string>

#include "bindings/handle.hpp"
#include "model/structs/cell.hpp"
#include "model/utils/a1.hpp"

namespace vellox::py::cell_getters {

// Overloads picked by the type the read lambda returns; Row and Column become Python ints through
// unsigned long.
inline PyObject* to_python(Row v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_python(Column v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_python(bool v) { return new_bool(v); }
inline PyObject* to_python(const std::string& v) { return new_text(v); }
// nullopt yields a new reference to None, so every overload returns a new reference.
inline PyObject* to_python(const std::optional<std::string>& v) { return v ? new_text(*v) : Py_NewRef(Py_None); }

// Reads the record under its read lock and builds the result after.
template <Class C, class Read>
PyObject* read(PyObject* self, Read read_fields) {
    // getter resolves self to the handle for class C; the callback is run before getter returns,
    // so capturing by reference is enough.
    return getter<CellRecord>(C, self, [&](Handle<CellRecord>& h) -> PyObject* {
        // Invoked at once, so the ReadGuard ends with this lambda: only copies of the fields leave
        // the lock, and the Python object is built after it is released.
        auto fields = [&] {
            ReadGuard g(h.record->lock);
            return read_fields(*h.record);
        }();
        return to_python(std::move(fields));
    });
}


// A null pointer (no field) and an empty optional both give nullopt, and so None.
inline std::optional<std::string> optional_field(const std::optional<std::string>* f) {
    return f ? *f : std::nullopt;
}

// Each static function has the getset getter signature (PyObject*, void*) and ignores the closure;
// C selects the class that self is checked against.
template <Class C>
struct Getters {
    static PyObject* row(PyObject* s, void*) { return read<C>(s, [](const CellRecord& c) { return c.row(); }); }
    static PyObject* column(PyObject* s, void*) { return read<C>(s, [](const CellRecord& c) { return c.column(); }); }
    static PyObject* letter(PyObject* s, void*) {
        return read<C>(s, [](const CellRecord& c) { return letter_coordinate(c.row(), c.column()); });
    }
    static PyObject* value(PyObject* s, void*) { return read<C>(s, [](const CellRecord& c) { return c.value().to_text(); }); }
    static PyObject* formula(PyObject* s, void*) {
        return read<C>(s, [](const CellRecord& c) { return optional_field(c.formula()); });
    }
    static PyObject* style(PyObject* s, void*) {
        return read<C>(s, [](const CellRecord& c) { return optional_field(c.style()); });
    }
    static PyObject* hidden_value(PyObject* s, void*) {
        return read<C>(s, [](const CellRecord& c) { return optional_field(c.hidden_value()); });
    }
    static PyObject* data_type(PyObject* s, void*) {
        return read<C>(s, [](const CellRecord& c) { return std::string(c.data_type_code()); });
    }
    static PyObject* is_formula(PyObject* s, void*) { return read<C>(s, [](const CellRecord& c) { return c.is_formula(); }); }
    // Each ValueKind instantiates a separate function, so each can be its own entry in a getset
    // table.
    template <ValueKind K>
    static PyObject* is_kind(PyObject* s, void*) {
        return read<C>(s, [](const CellRecord& c) { return c.value().kind() == K; });
    }
    // The prefix is passed in instead of a closure, and the whole string is built under the read
    // lock; with prefix P, row 4 and column 1 it gives "P, Coords: Coordinate { row: 4, column: 1
    // }".
    static PyObject* repr(PyObject* s, const char* prefix) {
        // Capturing prefix by reference is enough, since read runs the lambda before repr returns.
        return read<C>(s, [&](const CellRecord& c) {
            return std::string(prefix) + ", Coords: Coordinate { row: " + std::to_string(c.row()) +
                   ", column: " + std::to_string(c.column()) + " }";
        });
    }
};

// The getset entries both classes share, in the order of the public list.
#define VELLOX_CELL_GETTERS(C)                                                                   \
    {"row", cell_getters::Getters<C>::row, nullptr, "", nullptr},                                \
    {"column", cell_getters::Getters<C>::column, nullptr, "", nullptr},                          \
    {"letter", cell_getters::Getters<C>::letter, nullptr, "", nullptr},                          \
    {"data_type", cell_getters::Getters<C>::data_type, nullptr, "", nullptr},                    \
    {"is_formula", cell_getters::Getters<C>::is_formula, nullptr, "", nullptr},                  \
    {"is_value_bool", cell_getters::Getters<C>::is_kind<ValueKind::Bool>, nullptr, "", nullptr},  \
    {"is_value_numeric", cell_getters::Getters<C>::is_kind<ValueKind::Number>, nullptr, "", nullptr}, \
    {"is_value_integer", cell_getters::Getters<C>::is_kind<ValueKind::Integer>, nullptr, "", nullptr}, \
    {"is_value_datetime", cell_getters::Getters<C>::is_kind<ValueKind::DateTime>, nullptr, "", nullptr}, \
    {"is_value_empty", cell_getters::Getters<C>::is_kind<ValueKind::Empty>, nullptr, "", nullptr}

}  // namespace vellox::py::cell_getters
