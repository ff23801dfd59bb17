// The Service class: the base of report services, holding a connection
// object for them and a workbook of its own.
#include <string>

#include "bindings/structs/classes.hpp"
#include "bindings/structs/workbook.hpp"

namespace vellox::py {
namespace {

struct ServiceObject : Handle<SheetList> {
    PyObject* conn_db;
};

PyObject*& conn_db_of(PyObject* self) { return reinterpret_cast<ServiceObject*>(self)->conn_db; }

constexpr auto service_new =
    constructor({"conn_db"}, "Self", "A service holding conn_db for its subclass, with a workbook of its own.",
                [](PyTypeObject* type, AnyArg conn_db) {
        // the class's own allocator: subclasses get their layout
                    PyObject* obj = new_object(type, make_ref<SheetList>());
                    conn_db_of(obj) = Py_NewRef(conn_db.obj);
                    return obj;
                });

int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(conn_db_of(self));
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(conn_db_of(self));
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

constexpr auto conn_db =
    property("_conn_db", "Any", "The connection object given to the constructor.", [](This<SheetList> self) {
        PyObject* conn = conn_db_of(self.object);
        return Py_NewRef(conn ? conn : Py_None);
    });

// The report hooks: derived classes implement them; the base only checks
// its arguments and says that it has no implementation.
constexpr auto summary_0 = def(
    "summary_0", {"sheets", "/", "**kwargs"}, "object", "A report hook: subclasses implement it.",
    [](This<SheetList>, ListArg, Kwargs) -> PyObject* {
        raise(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
    },
    Borrow::None);

constexpr auto fmt_0 = def(
    "_fmt_0", {"**kwargs"}, "object", "A formatting hook: subclasses implement it.",
    [](This<SheetList>, Kwargs) -> PyObject* { raise(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented"); },
    Borrow::None);

// Pickling by value, by the instance's own class (subclasses are defined in
// Python, which copyreg's table by exact type cannot reach): the package's
// vellox._pickling.reduce_service says how. No borrow: Python code runs.
constexpr auto reduce = def(
    "__reduce__", {}, "tuple[Any, ...]",
    "Pickles the instance by value: its class, the arguments of __new__ (those of\n"
    "__getnewargs_ex__() or __getnewargs__() when the class defines one, else (conn_db,)), its sheets\n"
    "as a document and its __getstate__().",
    [](This<SheetList> self) -> PyObject* {
        Owned pickling(PyImport_ImportModule("vellox._pickling"));
        if (!pickling) throw_python();
        Owned fn(PyObject_GetAttrString(pickling.get(), "reduce_service"));
        if (!fn) throw_python();
        PyObject* result = PyObject_CallOneArg(fn.get(), self.object);
        if (!result) throw_python();
        return result;
    },
    Borrow::None);

constexpr auto service_repr = repr([](This<SheetList> self) {
    Owned qual(PyType_GetQualName(Py_TYPE(self.object)));
    if (!qual) throw_python();
    return to_text(qual.get()) + ", sheets: " + std::to_string(self->count());
});

}  // namespace

PyType_Spec service_spec = class_spec<Class::Service, ServiceObject>(
    "vellox.Service", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
     {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
     {Py_tp_clear, reinterpret_cast<void*>(clear)}},
    Decls<service_new, conn_db, service_repr, summary_0, fmt_0, reduce>{}, workbook::Members<true>::All{});

}  // namespace vellox::py
