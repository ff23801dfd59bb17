// The argument binder: matches positional and keyword arguments to the
// parameters of a callable, with the interpreter's wording for mismatches.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "bindings/compat.hpp"

namespace vellox::py {

inline constexpr std::size_t kMaxParams = 4;

// Parameters are positional-or-keyword, the first `positional_only` of them
// positional-only and the first `required` of them required; `var_keywords`
// collects unknown keywords into a dict.
struct Signature {
    const char* full_name;  // "Sheet.cell()", "Book.__new__()", "get_letter_coordinate()"
    std::array<const char*, kMaxParams> names{};
    std::size_t count = 0;
    std::size_t required = 0;
    std::size_t positional_only = 0;
    bool var_keywords = false;

    constexpr Signature(const char* full, std::initializer_list<const char*> params, std::size_t required_params,
                        std::size_t positional_only_params = 0, bool collects_keywords = false)
        : full_name(full),
          count(params.size()),
          required(required_params),
          positional_only(positional_only_params),
          var_keywords(collects_keywords) {
        std::size_t i = 0;
        for (const char* p : params) names[i++] = p;
    }
    Signature(const char* full, const char* const* params, std::size_t n, std::size_t required_params)
        : full_name(full), count(n), required(required_params) {
        for (std::size_t i = 0; i < n; ++i) names[i] = params[i];
    }
};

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
