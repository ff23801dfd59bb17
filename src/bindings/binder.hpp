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

// Vector-call form with keywords or a count out of range.
bool bind_any(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Bound& out);

// Vector-call form. Returns false with TypeError set on a mismatch.
inline bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Bound& out) {
    // the common call, inline: positional arguments only, all required ones given
    auto k = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
    if ((!kwnames || PyTuple_GET_SIZE(kwnames) == 0) && k >= sig.required && k <= sig.count) {
        for (std::size_t i = 0; i < k; ++i) out.values[i] = args[i];
        return true;
    }
    return bind_any(sig, args, nargs, kwnames, out);
}
// Tuple-and-dict form (constructors and the report hooks).
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, Bound& out);

}  // namespace vellox::py
