// The Service class: the base of report services, holding a connection
// object for them and a workbook of its own.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/workbook.hpp"

namespace vellox::py {
namespace {

struct ServiceObject : Handle<SheetList> {
    PyObject* conn_db;
};
using M = workbook::Members<Class::Service>;

PyObject* service_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"Service.__new__()", {"conn_db"}, 1};
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, kwargs, bound)) throw_python();
        auto list = make_ref<SheetList>();
        PyObject* obj = type->tp_alloc(type, 0);  // the class's own allocator: subclasses get their layout
        if (!obj) throw_python();
        auto* s = reinterpret_cast<ServiceObject*>(obj);
        new (&s->borrow) std::atomic<uintptr_t>(0);
        new (&s->record) Ref<SheetList>(std::move(list));
        s->conn_db = Py_NewRef(bound.values[0]);
        return obj;
    });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<ServiceObject*>(self)->conn_db);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<ServiceObject*>(self)->conn_db);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    reinterpret_cast<ServiceObject*>(self)->record.~Ref<SheetList>();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_conn_db(PyObject* s, void*) {
    return getter<SheetList>(Class::Service, s, [s](Handle<SheetList>&) {
        PyObject* conn = reinterpret_cast<ServiceObject*>(s)->conn_db;
        return Py_NewRef(conn ? conn : Py_None);
    });
}

// The report hooks: derived classes implement them; the base only checks
// its arguments and says that it has no implementation.
PyObject* summary_0(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"Service.summary_0()", {"sheets"}, 1, 1, true};
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, kwargs, bound)) throw_python();
        receiver<SheetList>(self, Class::Service);
        convert_argument<ListArg>(bound.values[0], "sheets");
        raise(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
    });
}

PyObject* fmt_0(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"Service._fmt_0()", {}, 0, 0, true};
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, kwargs, bound)) throw_python();
        receiver<SheetList>(self, Class::Service);
        raise(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
    });
}

PyObject* repr(PyObject* s) {
    return getter<SheetList>(Class::Service, s, [s](Handle<SheetList>& h) {
        Owned qual(PyType_GetQualName(Py_TYPE(s)));
        if (!qual) throw_python();
        std::string text = to_text(qual.get());
        return new_text(text + ", sheets: " + std::to_string(h.record->count()));
    });
}

// Pickling by value, by the instance's own class (subclasses are defined in
// Python, which copyreg's table by exact type cannot reach): the package's
// vellox._pickling.reduce_service says how.
PyObject* reduce(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [self]() -> PyObject* {
        receiver<SheetList>(self, Class::Service);  // no borrow: Python code runs below
        Owned pickling(PyImport_ImportModule("vellox._pickling"));
        if (!pickling) throw_python();
        Owned fn(PyObject_GetAttrString(pickling.get(), "reduce_service"));
        if (!fn) throw_python();
        PyObject* result = PyObject_CallOneArg(fn.get(), self);
        if (!result) throw_python();
        return result;
    });
}

#define KEYWORDS(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)), METH_VARARGS | METH_KEYWORDS

PyMethodDef methods[] = {
    {"summary_0", KEYWORDS(summary_0), "summary_0($self, sheets, /, **kwargs)\n--\n\n"},
    {"_fmt_0", KEYWORDS(fmt_0), "_fmt_0($self, **kwargs)\n--\n\n"},
    {"_add_sheet", VELLOX_FASTCALL(M::add_sheet), "_add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"},
    {"_copy_sheet", VELLOX_FASTCALL(M::copy_sheet), "_copy_sheet($self, sheet)\n--\n\n"},
    {"_get_sheet_index", VELLOX_FASTCALL(M::get_sheet_index), "_get_sheet_index($self, idx)\n--\n\n"},
    {"_get_sheet_name", VELLOX_FASTCALL(M::get_sheet_name), "_get_sheet_name($self, name)\n--\n\n"},
    {"to_json", M::to_json, METH_NOARGS, "to_json($self)\n--\n\n"},
    {"to_dict", M::to_dict, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {"__reduce__", reduce, METH_NOARGS,
     "__reduce__($self)\n--\n\nPickles the instance by value: its class, the arguments of __new__ (those of\n"
     "__getnewargs_ex__() or __getnewargs__() when the class defines one, else (conn_db,)), its sheets\n"
     "as a document and its __getstate__()."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"_conn_db", get_conn_db, nullptr, "", nullptr},
    {"_sheets", M::sheets, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(service_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_doc, const_cast<char*>("Service(conn_db)\n--\n\n")},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec service_spec = {"vellox.Service", sizeof(ServiceObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};

}  // namespace vellox::py
