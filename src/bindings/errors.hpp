// Error translation: every C++ failure becomes a Python exception at the
// boundary of the call, and no C++ exception ever reaches the interpreter.
#pragma once

#include <cxxabi.h>

#include <stdexcept>
#include <string>

#include "bindings/compat.hpp"

namespace vellox::py {

// Thrown when a Python exception is already set.
struct PythonError {};

// Throws PythonError; sets SystemError when the host reported a failure
// without an exception.
[[noreturn]] void throw_python();
// Sets `type` with `message` and throws PythonError.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// A failure of the core that callers see as ValueError.
class ValueFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exception class for broken internal expectations: it derives from
// BaseException directly, so that `except Exception` does not swallow it.
PyObject* internal_failure_type();

// Converts the exception being handled (inside a catch block) into a Python
// exception.
void set_from_current_exception() noexcept;

// Runs f and returns its result; on a C++ exception sets the Python
// exception and returns `failed`. The unwinding that ends a thread at
// interpreter exit is let through: it is not an error of the call.
template <class R, class F>
R guarded(R failed, F&& f) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_from_current_exception();
        return failed;
    }
}

}  // namespace vellox::py
