// The argument binder: matches positional and keyword arguments to the
// parameters of a callable, with the interpreter's wording for mismatches.
#pragma once

#include <array>
#include <cstddef>

#include "bindings/compat.hpp"
#include "bindings/signature.hpp"

namespace vellox::py {

// The bound arguments: borrowed references, null for a parameter not given;
// `kwargs` is a new dict of the collected keywords, or null when none.
struct Bound {
    std::array<PyObject*, kMaxParams> values{};
    PyObject* kwargs = nullptr;
    Bound() = default;
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    ~Bound() { Py_XDECREF(kwargs); }
};

// Vector-call form. Returns false with TypeError set on a mismatch.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Bound& out);
// Tuple-and-dict form (constructors and the report hooks).
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, Bound& out);

}  // namespace vellox::py
