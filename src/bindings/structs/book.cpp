// The Book class: a workbook, an ordered list of sheets.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/workbook.hpp"

namespace vellox::py {

namespace workbook {

PyObject* to_json(const SheetList& list) {
    StrOutput out;
    JsonWriter w(out);
    list.write_json(w);
    return out.finish(w.ascii());
}

PyObject* to_dict(const SheetList& list) {
    Owned text(to_json(list));
    Owned json(PyImport_ImportModule("json"));
    if (!json) throw_python();
    Owned loads(PyObject_GetAttrString(json.get(), "loads"));
    if (!loads) throw_python();
    PyObject* result = PyObject_CallOneArg(loads.get(), text.get());
    if (!result) throw_python();
    return result;
}

}  // namespace workbook

namespace {

using H = Handle<SheetList>;
using M = workbook::Members<Class::Book>;

PyObject* book_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"Book.__new__()", {}, 0};
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, kwargs, bound)) throw_python();
        PyObject* obj = type->tp_alloc(type, 0);
        if (!obj) throw_python();
        auto* h = reinterpret_cast<H*>(obj);
        new (&h->borrow) std::atomic<uintptr_t>(0);
        new (&h->record) Ref<SheetList>(make_ref<SheetList>());
        return obj;
    });
}

PyObject* repr(PyObject* s) {
    return getter<SheetList>(Class::Book, s, [](H& h) {
        return new_text("Book, sheets: " + std::to_string(h.record->count()));
    });
}

PyMethodDef methods[] = {
    {"add_sheet", VELLOX_FASTCALL(M::add_sheet), "add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"},
    {"copy_sheet", VELLOX_FASTCALL(M::copy_sheet), "copy_sheet($self, sheet)\n--\n\n"},
    {"get_sheet_index", VELLOX_FASTCALL(M::get_sheet_index), "get_sheet_index($self, idx)\n--\n\n"},
    {"get_sheet_name", VELLOX_FASTCALL(M::get_sheet_name), "get_sheet_name($self, name)\n--\n\n"},
    {"to_json", M::to_json, METH_NOARGS, "to_json($self)\n--\n\n"},
    {"to_dict", M::to_dict, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"sheets", M::sheets, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(book_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<SheetList>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_doc, const_cast<char*>("Book()\n--\n\n")},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec book_spec = {"vellox.Book", sizeof(H), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace vellox::py
