// Error translation and the internal-failure exception class.
#include "bindings/errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "model/structs/finder/regex.hpp"
#include "model/xlsx/zip_writer.hpp"

namespace vellox::py {

// Used after a C API call has reported failure. It makes sure some Python exception is set before
// unwinding to guarded().
[[noreturn]] void throw_python() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    throw PythonError{};
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw PythonError{};
}

// The class is created on first use. If creation fails, null is returned with the error set, and
// the next call tries again.
PyObject* internal_failure_type() {
    static PyObject* type = nullptr;  // created under the interpreter lock, kept for the process
    if (!type) {
        type = PyErr_NewExceptionWithDoc("vellox.InternalFailure",
                                         "Raised when vellox finds one of its own internal expectations broken.\n"
                                         "It derives from BaseException so that `except Exception` does not hide it.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

namespace {
// Sets InternalFailure with `message`. If even that class cannot be made, the failure is reported
// as unraisable and the process aborts.
void set_internal(const char* message) noexcept {
    PyObject* type = internal_failure_type();
    if (!type) {
        // the failure cannot even be reported: nothing sound is left to do
        PyErr_WriteUnraisable(nullptr);
        std::abort();
    }
    PyErr_SetString(type, message);
}
}  // namespace

// Must run inside a catch block, because the bare `throw` rethrows the exception being handled so
// it can be sorted. ValueFailure, bad_alloc and length_error all derive from std::exception, so
// their handlers must come before the general one.
void set_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();  // a size beyond what a container can hold
    } catch (const PatternError& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const ValueFailure& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const FormatLimitError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const FileError& e) {
        // OSError of the errno's subclass, naming the file
        errno = e.errno_value;
        PyObject* name = PyUnicode_DecodeFSDefault(e.path.c_str());
        // If the path cannot be decoded, the decoding error is left set instead.
        if (name) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
            Py_DECREF(name);
        }
    } catch (const std::exception& e) {
        set_internal(e.what());
    } catch (...) {
        set_internal("vellox hit an internal failure");
    }
}

}  // namespace vellox::py
