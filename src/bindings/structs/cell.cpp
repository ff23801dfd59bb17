// The Cell class: a live, writable handle on a shared cell record.
#include "bindings/structs/cell_getters.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/cell.hpp"
#include "model/utils/a1.hpp"

namespace vellox::py {
namespace {

using G = cell_getters::Getters<Class::Cell>;
using H = Handle<CellRecord>;

// Every update runs under one hold of the record's write lock.
template <class T, class Update>
int set_field(PyObject* self, PyObject* value, Update update) {
    return setter<CellRecord, T>(Class::Cell, self, value, "value", [&](H& h, T v) {
        WriteGuard g(h.record->lock);
        update(*h.record, std::move(v));
    });
}

int set_value(PyObject* s, PyObject* v, void*) {
    return set_field<std::string>(s, v, [](CellRecord& c, std::string t) { c.assign(parse_value(t)); });
}
int set_formula(PyObject* s, PyObject* v, void*) {
    return set_field<std::string>(s, v, [](CellRecord& c, std::string t) { c.set_formula(std::move(t)); });
}
int set_style(PyObject* s, PyObject* v, void*) {
    return set_field<std::string>(s, v, [](CellRecord& c, std::string t) { c.set_style(std::move(t)); });
}
int set_hidden_value(PyObject* s, PyObject* v, void*) {
    return set_field<std::string>(s, v, [](CellRecord& c, std::string t) { c.set_hidden_value(std::move(t)); });
}

// set_value_*(value): the converted value replaces the old one.
template <class T, const Signature& Sig, CellValue (*Make)(T)>
PyObject* set_typed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return method<CellRecord>(Class::Cell, Borrow::Shared, Sig, self, args, nargs, kwnames, [](H& h, T v) {
        CellValue value = Make(v);
        WriteGuard g(h.record->lock);
        h.record->assign(std::move(value));
        return Py_NewRef(Py_None);
    });
}

constexpr Signature kNumber{"Cell.set_value_number()", {"value"}, 1};
constexpr Signature kInteger{"Cell.set_value_integer()", {"value"}, 1};
constexpr Signature kBool{"Cell.set_value_bool()", {"value"}, 1};
constexpr Signature kDateTime{"Cell.set_value_datetime()", {"value"}, 1};

CellValue make_number(double v) { return CellValue::number(v); }
CellValue make_integer(int32_t v) { return CellValue::integer(v); }
CellValue make_bool(bool v) { return CellValue::boolean(v); }
CellValue make_date_time(DateTime v) { return CellValue::date_time(v); }

PyMethodDef methods[] = {
    {"set_value_number", VELLOX_FASTCALL((set_typed<double, kNumber, make_number>)), "set_value_number($self, value)\n--\n\n"},
    {"set_value_integer", VELLOX_FASTCALL((set_typed<int32_t, kInteger, make_integer>)), "set_value_integer($self, value)\n--\n\n"},
    {"set_value_bool", VELLOX_FASTCALL((set_typed<bool, kBool, make_bool>)), "set_value_bool($self, value)\n--\n\n"},
    {"set_value_datetime", VELLOX_FASTCALL((set_typed<DateTime, kDateTime, make_date_time>)), "set_value_datetime($self, value)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    VELLOX_CELL_GETTERS(Class::Cell),
    {"value", G::value, set_value, "", nullptr},
    {"formula", G::formula, set_formula, "", nullptr},
    {"style", G::style, set_style, "", nullptr},
    {"hidden_value", G::hidden_value, set_hidden_value, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* repr(PyObject* self) { return G::repr(self, "Cell"); }

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<CellRecord>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec cell_spec = {
    "vellox.Cell", sizeof(H), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace vellox::py
