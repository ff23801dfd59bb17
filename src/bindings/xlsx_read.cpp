// The private entry point of the .xlsx reader: `_vellox._load_xlsx(path)`
// reads a workbook file into a Finder, detached from the interpreter.
#include "bindings/handle.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/finder/finder.hpp"
#include "model/xlsx/xlsx_reader.hpp"

namespace vellox::py {
namespace {

// OSError (its subclass for the error number) naming the path as given.
[[noreturn]] void raise_open_error(const xlsx::OpenError& e, PyObject* path) {
    Owned args(Py_BuildValue("(isO)", e.errnum, std::strerror(e.errnum), path));
    if (!args) throw_python();
    Owned error(PyObject_Call(PyExc_OSError, args.get(), nullptr));
    if (!error) throw_python();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    throw PythonError{};
}

PyObject* load_xlsx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"_load_xlsx()", {"path"}, 1};
    return function(sig, args, nargs, kwnames, [](AnyArg path) -> PyObject* {
        std::string file = file_system_path(path.obj);
        Ref<FinderRecord> finder;
        try {
            finder = detached([&] {
                try {
                    return make_ref<FinderRecord>(xlsx::read_workbook(file));
                } catch (const xlsx::FormatError& e) {
                    throw ValueFailure(e.what());
                }
            });
        } catch (const xlsx::OpenError& e) {
            raise_open_error(e, path.obj);
        }
        return wrap(Class::Finder, std::move(finder));
    });
}

}  // namespace

PyMethodDef xlsx_read_functions[] = {
    {"_load_xlsx", VELLOX_FASTCALL(load_xlsx), "_load_xlsx(path)\n--\n\nReads the .xlsx file at path into a Finder."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vellox::py
