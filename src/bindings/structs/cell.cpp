// The Cell class: a live, writable handle on a shared cell record.
#include <cstdint>
#include <string>
#include <utility>

#include "bindings/structs/cell_common.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/cell.hpp"

namespace vellox::py {
namespace {

using H = Handle<CellRecord>;
using cell_common::locked;
using cell_common::optional_field;
using cell_common::read_formula;
using cell_common::read_style;
using cell_common::read_value;

// A setter that applies its update under one hold of the record's write lock.
template <class T, class Update>
constexpr auto updating(Update update) {
    // The update is captured by value, so the setter stays valid after updating returns; the new
    // value arrives by value and is moved into the update.
    return [update](H& h, T v) {
        // The write lock is held for the whole update, so a getter that takes the read lock sees
        // either the old state or the new one, never a partial change.
        WriteGuard g(h.record->lock);
        update(*h.record, std::move(v));
    };
}

// The text is parsed by parse_value inside the update, so parsing runs under the write lock, and
// the parsed value replaces the old one through assign.
constexpr auto value =
    property("value", "str", "The text form of the value; a text assigned is parsed into a value.", read_value, "value",
             updating<std::string>([](CellRecord& c, std::string t) { c.assign(parse_value(t)); }));
// The formula text is stored as given; the getter shows None while the record has no formula.
constexpr auto formula =
    property("formula", "str | None", "The formula, or None.", read_formula, "value",
             updating<std::string>([](CellRecord& c, std::string t) { c.set_formula(std::move(t)); }));
constexpr auto style = property("style", "str | None", "The style id, or None.", read_style, "value",
                                updating<std::string>([](CellRecord& c, std::string t) { c.set_style(std::move(t)); }));
// The getter is written inline here, with the same rule as the shared ones: a missing or empty
// field reads as None.
constexpr auto hidden_value =
    property("hidden_value", "str | None", "A text kept with the cell and never shown, or None.",
             locked([](const CellRecord& c) { return optional_field(c.hidden_value()); }), "value",
             updating<std::string>([](CellRecord& c, std::string t) { c.set_hidden_value(std::move(t)); }));

// set_value_<kind>(value): the converted value replaces the old one.
template <class T, CellValue (*Make)(T)>
constexpr auto typed_setter = [](H& h, T v) {
    // The conversion runs before the lock is taken, so the write lock covers only the assignment.
    CellValue converted = Make(v);
    WriteGuard g(h.record->lock);
    h.record->assign(std::move(converted));
    // Returns a new reference to None, matching the declared return type "None".
    return Py_NewRef(Py_None);
};
// Named functions rather than lambdas, since typed_setter takes its converter as a
// function-pointer template argument.
CellValue make_number(double v) { return CellValue::number(v); }
CellValue make_integer(int32_t v) { return CellValue::integer(v); }
CellValue make_bool(bool v) { return CellValue::boolean(v); }
CellValue make_date_time(DateTime v) { return CellValue::date_time(v); }

constexpr auto set_value_number = def("set_value_number", {"value"}, "None", "Sets a decimal number as the value.",
                                      typed_setter<double, make_number>);
constexpr auto set_value_integer =
    def("set_value_integer", {"value"}, "None", "Sets an integer as the value.", typed_setter<int32_t, make_integer>);
constexpr auto set_value_bool =
    def("set_value_bool", {"value"}, "None", "Sets a boolean as the value.", typed_setter<bool, make_bool>);
constexpr auto set_value_datetime =
    def("set_value_datetime", {"value"}, "None", "Sets a naive date and time as the value.",
        typed_setter<DateTime, make_date_time>);

using CellMembers = Decls<value, formula, style, hidden_value, set_value_number, set_value_integer, set_value_bool,
                          set_value_datetime, cell_common::repr<Class::Cell>>;

}  // namespace

// Py_TPFLAGS_DISALLOW_INSTANTIATION stops Cell() from being called in Python. The read-only
// members shared with ReadableCell come first, then the setters and the repr.
PyType_Spec cell_spec = class_spec<Class::Cell, H>(
    "vellox.Cell", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<CellRecord>)}}, cell_common::Members{}, CellMembers{});

}  // namespace vellox::py
