// Differences between the supported CPython versions, in one place.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000
#error "vellox needs CPython 3.13 or later"
#endif

namespace vellox::py {

// Declares that the module needs the interpreter lock; on a free-threaded
// interpreter this turns the lock on when the module is imported.
inline int declare_needs_gil(PyObject* module) {
#ifdef Py_GIL_DISABLED
    return PyUnstable_Module_SetGIL(module, Py_MOD_GIL_USED);
#else
    (void)module;
    return 0;
#endif
}

// Item i of a list as a new reference, or null when the list has become
// shorter; read under the list's per-object critical section.
inline PyObject* list_item_ref(PyObject* list, Py_ssize_t i) {
    PyObject* item = nullptr;
    Py_BEGIN_CRITICAL_SECTION(list);
    if (i < PyList_GET_SIZE(list)) item = Py_NewRef(PyList_GET_ITEM(list, i));
    Py_END_CRITICAL_SECTION();
    return item;
}

}  // namespace vellox::py
