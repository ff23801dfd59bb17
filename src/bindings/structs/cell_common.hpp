// The members that Cell and ReadableCell share: both wrap the same cell
// record; Cell may also change it.
#pragma once

#include <optional>
#include <string>

#include "bindings/declare.hpp"
#include "model/structs/cell.hpp"
#include "model/utils/a1.hpp"

namespace vellox::py::cell_common {

using H = Handle<CellRecord>;

// A getter reading the cell record under its lock.
template <class Read>
constexpr auto locked(Read read) {
    // Fixes the record type of py::locked to CellRecord, so each getter below only states what it
    // reads.
    return py::locked<CellRecord>(read);
}

// A null pointer and an empty optional both give nullopt, which the getter turns into None;
// otherwise the string is copied out, so it stays valid once the lock is released.
inline std::optional<std::string> optional_field(const std::optional<std::string>* f) { return f ? *f : std::nullopt; }

// to_text gives the text form of a value of any kind, empty included.
constexpr auto read_value = locked([](const CellRecord& c) { return c.value().to_text(); });
constexpr auto read_formula = locked([](const CellRecord& c) { return optional_field(c.formula()); });
constexpr auto read_style = locked([](const CellRecord& c) { return optional_field(c.style()); });

// One getter per ValueKind; it compares the kind under the lock, so exactly one of the is_value_*
// properties below can be true for a given read.
template <ValueKind K>
constexpr auto is_kind = locked([](const CellRecord& c) { return c.value().kind() == K; });

constexpr auto row =
    property("row", "int", "The row number, from 1.", locked([](const CellRecord& c) { return c.row(); }));
constexpr auto column =
    property("column", "int", "The column number, from 1.", locked([](const CellRecord& c) { return c.column(); }));
// Row and column are read within one lock hold, so the reference never mixes two states of the
// record.
constexpr auto letter = property("letter", "str", "The cell's A1 reference.",
                                 locked([](const CellRecord& c) { return letter_coordinate(c.row(), c.column()); }));
// The code is copied into a std::string before the lock is released.
constexpr auto data_type =
    property("data_type", "str", "The type code of the value: \"s\", \"n\", \"b\", \"d\" or \"f\".",
             locked([](const CellRecord& c) { return std::string(c.data_type_code()); }));
constexpr auto is_formula = property("is_formula", "bool", "Whether the cell holds a formula.",
                                     locked([](const CellRecord& c) { return c.is_formula(); }));
constexpr auto is_value_bool =
    property("is_value_bool", "bool", "Whether the value is a boolean.", is_kind<ValueKind::Bool>);
constexpr auto is_value_numeric =
    property("is_value_numeric", "bool", "Whether the value is a decimal number.", is_kind<ValueKind::Number>);
constexpr auto is_value_integer =
    property("is_value_integer", "bool", "Whether the value is an integer.", is_kind<ValueKind::Integer>);
constexpr auto is_value_datetime =
    property("is_value_datetime", "bool", "Whether the value is a date and time.", is_kind<ValueKind::DateTime>);
constexpr auto is_value_empty =
    property("is_value_empty", "bool", "Whether the cell has no value.", is_kind<ValueKind::Empty>);

// "<prefix>, Coords: Coordinate { row: R, column: C }"
template <Class C>
constexpr auto repr = py::repr([](H& h) {
    // The read lock covers both fields, so row and column come from one consistent state; for row
    // 2, column 5 the text ends ", Coords: Coordinate { row: 2, column: 5 }".
    ReadGuard g(h.record->lock);
    return std::string(class_name(C)) + ", Coords: Coordinate { row: " + std::to_string(h.record->row()) +
           ", column: " + std::to_string(h.record->column()) + " }";
});

using Members = Decls<row, column, letter, data_type, is_formula, is_value_bool, is_value_numeric, is_value_integer,
                      is_value_datetime, is_value_empty>;

}  // namespace vellox::py::cell_common
