// The module entry: builds `_vellox` once per process and registers every
// public name, in the order of its `__all__`, from one table per module.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "bindings/declare.hpp"
#include "bindings/structs/classes.hpp"
#include "bindings/structs/readable/conversion.hpp"
#include "model/structs/sheet.hpp"
#include "model/sync/pool.hpp"
#include "model/utils/a1.hpp"

namespace vellox::py {
namespace {

constexpr const char* kVersion = "0.12.1";

constexpr auto version =
    def("version", {}, "str",
        "Returns the version of the underlying skarnel library.\n\nReturns\n-------\nversion : str\n"
        "  The version of the underlying skarnel library.\n",
        [] { return new_text(kVersion); });

constexpr auto column_number_to_letter =
    def("column_number_to_letter", {"col"}, "str", "Преобразование номера колонки в букву.",
        [](Column col) { return new_text(column_letters(col)); });

constexpr auto get_letter_coordinate =
    def("get_letter_coordinate", {"row", "col"}, "str", "Преобразование номера колонки в координату.",
        [](Row row, Column col) { return new_text(letter_coordinate(row, col)); });

PyObject* text_or_none(const std::string& s) { return s.empty() ? Py_NewRef(Py_None) : new_text(s); }

// The declarations of every callable and property, for the stub generator
// (tools/stubgen.py): one tuple (module, owner, kind, name, params,
// positional_only, var_keywords, returns, doc, setter, setter_type) each,
// params as (name, type, default) tuples.
constexpr auto stub_entries_function =
    def("_stub_entries", {}, "list[tuple[Any, ...]]", "The declarations of the callables, as the stubs show them.", [] {
        return new_list(stub_entries(), [](const StubEntry& e) -> PyObject* {
            Owned params(new_list(e.params, [](const std::array<std::string, 3>& p) -> PyObject* {
                Owned fallback(text_or_none(p[2]));
                if (!fallback) throw_python();
                return Py_BuildValue("(s#s#O)", p[0].data(), static_cast<Py_ssize_t>(p[0].size()), p[1].data(),
                                     static_cast<Py_ssize_t>(p[1].size()), fallback.get());
            }));
            Owned module(new_text(e.module == Module::Readable ? "readable" : "_vellox"));
            Owned owner(new_text(e.owner)), kind(new_text(e.kind)), name(new_text(e.name));
            Owned returns(new_text(e.returns)), doc(new_text(e.doc)), setter(text_or_none(e.setter));
            Owned setter_type(text_or_none(e.setter_type));
            Owned positional(PyLong_FromSize_t(e.positional_only));
            if (!positional) throw_python();
            if (!module || !owner || !kind || !name || !returns || !doc || !setter || !setter_type) throw_python();
            return PyTuple_Pack(11, module.get(), owner.get(), kind.get(), name.get(), params.get(), positional.get(),
                                e.var_keywords ? Py_True : Py_False, returns.get(), doc.get(), setter.get(),
                                setter_type.get());
        });
    });

PyMethodDef* module_functions() {
    return function_table<Module::Vellox>(Decls<version, column_number_to_letter, get_letter_coordinate>{});
}
PyMethodDef* stub_functions() { return function_table<Module::Vellox>(Decls<stub_entries_function>{}); }

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_vellox", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// Appends `name` to M.__all__ (creating the list) and sets the attribute;
// steals `value`.
void add(PyObject* module, const char* name, PyObject* value) {
    Owned owned(value);
    if (!value) throw_python();
    Owned all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python();
        PyErr_Clear();
        all = Owned(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw_python();
    } else if (!PyList_Check(all.get())) {
        raise(PyExc_TypeError, "__all__ must be a list");
    }
    Owned text(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) throw_python();
    if (PyObject_SetAttrString(module, name, value) < 0) throw_python();
}

void add_class(PyObject* module, Class c, PyType_Spec& type_spec) {
    if (!type_of(c)) {
        PyObject* type = PyType_FromSpec(&type_spec);
        if (!type) throw_python();
        set_type(c, reinterpret_cast<PyTypeObject*>(type));  // kept for the process
    }
    add(module, class_name(c), Py_NewRef(reinterpret_cast<PyObject*>(type_of(c))));
}

void add_functions(PyObject* module, PyMethodDef* defs) {
    Owned module_name(PyModule_GetNameObject(module));
    if (!module_name) throw_python();
    for (PyMethodDef* d = defs; d->ml_name; ++d)
        add(module, d->ml_name, PyCMethod_New(d, module, module_name.get(), nullptr));
}

// Entry points that only the Python package calls (file formats, the
// document loader): attributes of the module, never listed in __all__.
void add_private_functions(PyObject* module, PyMethodDef* defs) {
    Owned module_name(PyModule_GetNameObject(module));
    if (!module_name) throw_python();
    for (PyMethodDef* d = defs; d->ml_name; ++d) {
        Owned f(PyCMethod_New(d, module, module_name.get(), nullptr));
        if (!f || PyObject_SetAttrString(module, d->ml_name, f.get()) < 0) throw_python();
    }
}

void body(PyObject* m) {
    if (!internal_failure_type()) throw_python();
    intern_field_names();
    add(m, "__version__", PyUnicode_FromString(kVersion));
    add_class(m, Class::Service, service_spec);
    add_class(m, Class::Book, book_spec);
    add_class(m, Class::Sheet, sheet_spec);
    add_class(m, Class::Cell, cell_spec);
    add_class(m, Class::Comment, comment_spec);
    add_functions(m, module_functions());
    add(m, "DEFAULT_ROW_HEIGHT", PyFloat_FromDouble(kDefaultRowHeight));
    add(m, "DEFAULT_COLUMN_WIDTH", PyFloat_FromDouble(kDefaultColumnWidth));
    add_private_functions(m, document_load_functions());
    add_private_functions(m, xlsx_write_functions());
    add_private_functions(m, xlsx_read_functions());
    add_private_functions(m, stub_functions());

    Owned readable(PyModule_NewObject(Owned(PyUnicode_FromString("readable")).get()));
    if (!readable) throw_python();
    add_class(readable.get(), Class::Finder, finder_spec);
    add_class(readable.get(), Class::ReadableSheet, readable_sheet_spec);
    add_class(readable.get(), Class::ReadableCell, readable_cell_spec);
    add_functions(readable.get(), readable_functions());
    add(m, PyModule_GetName(readable.get()), Py_NewRef(readable.get()));

    // `import vellox.readable` finds the submodule without a file of that name
    Owned sys(PyImport_ImportModule("sys"));
    if (!sys) throw_python();
    Owned modules(PyObject_GetAttrString(sys.get(), "modules"));
    if (!modules ||
        PyObject_SetItem(modules.get(), Owned(PyUnicode_FromString("vellox.readable")).get(), readable.get()) < 0)
        throw_python();
}

// A thread that sleeps on a record lock lets go of the interpreter meanwhile:
// other Python threads run, and on a free-threaded interpreter its
// stop-the-world pauses do not wait for the sleeper. Worker threads and
// threads already detached have no state to give up.
void* detach_for_lock_wait() noexcept {
    if (!PyThreadState_GetUnchecked() || Py_IsFinalizing()) return nullptr;
    return PyEval_SaveThread();
}

void attach_after_lock_wait(void* token) noexcept {
#if PY_VERSION_HEX < 0x030E0000
    // Finalization began during the sleep: 3.13 ends a daemon thread that
    // attaches now by unwinding it, which cannot pass the lock's frames.
    // Such a thread waits for the end of the process instead, as later
    // interpreters make it do themselves.
    if (Py_IsFinalizing())
        for (;;) pause();
#endif
    PyEval_RestoreThread(static_cast<PyThreadState*>(token));
}

std::atomic<int64_t> g_interpreter{-1};
PyObject* g_module = nullptr;  // filled once the body has run to completion
std::mutex g_init_mutex;

PyObject* init() {
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) throw_python();
    int64_t expected = -1;
    if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id)
        raise(PyExc_ImportError,
              "vellox does not support subinterpreters: it can only be imported by one interpreter per process");
    {
        // a thread that waits for another's initialisation lets go of the interpreter meanwhile
        PyThreadState* state = PyEval_SaveThread();
        g_init_mutex.lock();
        PyEval_RestoreThread(state);
    }
    std::lock_guard held(g_init_mutex, std::adopt_lock);
    if (!g_module) {
        Owned m(PyModule_Create2(&module_def, 1013));
        if (!m) throw_python();
        if (declare_needs_gil(m.get()) < 0) throw_python();
        body(m.get());
        set_lock_wait_hooks({detach_for_lock_wait, attach_after_lock_wait});
        g_module = m.release();
    }
    return Py_NewRef(g_module);
}

}  // namespace
}  // namespace vellox::py

PyMODINIT_FUNC PyInit__vellox() {
    return vellox::py::guarded<PyObject*>(nullptr, [] { return vellox::py::init(); });
}
