// The private entry point of the .xlsx reader: `_vellox._load_xlsx(path)`
// reads a workbook file into a Finder, detached from the interpreter.
#include <cstring>
#include <string>
#include <utility>

#include "bindings/declare.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/finder/finder.hpp"
#include "model/xlsx/xlsx_reader.hpp"

namespace vellox::py {
namespace {

// OSError (its subclass for the error number) naming the path as given.
[[noreturn]] void raise_open_error(const xlsx::OpenError& e, PyObject* path) {
    // OSError built with (errno, message, filename) picks its subclass from the errno; for
    // example, ENOENT gives FileNotFoundError, with filename set to the path object as the caller
    // passed it.
    Owned args(Py_BuildValue("(isO)", e.errnum, std::strerror(e.errnum), path));
    if (!args) throw_python();
    Owned error(PyObject_Call(PyExc_OSError, args.get(), nullptr));
    if (!error) throw_python();
    // The exception is raised under the instance's own type, so the errno subclass is what Python
    // sees, not plain OSError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    throw PythonError{};
}

constexpr auto load_xlsx = def("_load_xlsx", {"path"}, "readable.Finder", "Reads the .xlsx file at path into a Finder.",
                               [](PathArg path) -> PyObject* {
                                   // The path string is taken by reference and read by the reader
                                   // inside the detached call.
                                   const std::string& file = path.path;
                                   Ref<FinderRecord> finder;
                                   try {
                                       // Inside the detached call no Python objects are touched. A
                                       // FormatError is turned into ValueFailure there, while an
                                       // OpenError passes out to the handler below, where
                                       // raise_open_error builds Python objects.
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
                                   // The Finder record is moved into a new Python Finder object.
                                   return wrap(Class::Finder, std::move(finder));
                               });

}  // namespace

PyMethodDef* xlsx_read_functions() { return function_table<Module::Vellox>(Decls<load_xlsx>{}); }

}  // namespace vellox::py
