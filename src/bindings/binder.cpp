// Argument binding with the exact messages of the interpreter's own binder.
#include "bindings/binder.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::py {
namespace {

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string>& names) {
    // Joins quoted names the way the messages list them. ["a", "b"] gives "'a' and 'b'" (two names
    // get a space, no comma), three give "'a', 'b', and 'c'", and an empty vector gives an empty
    // string.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size()) out += "and ";
        out += "'" + names[i] + "'";
    }
    return out;
}

// Sets TypeError and returns false, so a caller can end with `return type_error(...)`.
bool type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

// Binds one keyword argument; `pending` collects positional-only names.
bool bind_keyword(const Signature& sig, PyObject* name, PyObject* value, Bound& out,
                  std::vector<std::string>& pending) {
    Py_ssize_t len = 0;
    // A null result leaves the encoding error set, and returning false passes it up.
    const char* text = PyUnicode_AsUTF8AndSize(name, &len);
    if (!text) return false;
    std::string_view key(text, static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (key != sig.names[i]) continue;
        // A positional-only name given as a keyword goes into **kwargs when the signature has it
        // (the break jumps to the dict code below). Otherwise it is noted and reported by finish,
        // so one message lists every such name.
        if (i < sig.positional_only) {
            if (sig.var_keywords) break;  // goes into **kwargs
            pending.emplace_back(key);
            return true;
        }
        // A slot already filled, by position or by an earlier keyword, means the argument was
        // given twice.
        if (out.values[i])
            return type_error(std::string(sig.full_name) + " got multiple values for argument '" + std::string(key) +
                              "'");
        out.values[i] = value;
        return true;
    }
    if (!sig.var_keywords)
        return type_error(std::string(sig.full_name) + " got an unexpected keyword argument '" + std::string(key) +
                          "'");
    // The dict is made at the first unknown keyword, and Bound's destructor releases it even when
    // binding later fails.
    if (!out.kwargs && !(out.kwargs = PyDict_New())) return false;
    return PyDict_SetItem(out.kwargs, name, value) == 0;
}

bool bind_positional(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, Bound& out) {
    auto k = static_cast<std::size_t>(nargs);
    if (k > sig.count) {
        std::string msg = std::string(sig.full_name) + " takes ";
        // With required 1 and count 3, four arguments read "f() takes from 1 to 3 positional
        // arguments but 4 were given". When every parameter is required, the "from ... to" part is
        // left out.
        if (sig.required != sig.count) msg += "from " + std::to_string(sig.required) + " to ";
        msg += std::to_string(sig.count) + " positional arguments but " + std::to_string(k) +
               (k == 1 ? " was given" : " were given");
        return type_error(msg);
    }
    for (std::size_t i = 0; i < k; ++i) out.values[i] = args[i];
    return true;
}

bool finish(const Signature& sig, Bound& out, const std::vector<std::string>& pending) {
    // Positional-only names passed as keywords are reported before any missing arguments are
    // checked.
    if (!pending.empty())
        return type_error(std::string(sig.full_name) +
                          " got some positional-only arguments passed as keyword arguments: " + quoted_list(pending));
    std::vector<std::string> missing;
    // Only the first `required` slots must be filled; the later ones may be left out.
    for (std::size_t i = 0; i < sig.required; ++i)
        if (!out.values[i]) missing.emplace_back(sig.names[i]);
    if (!missing.empty())
        return type_error(std::string(sig.full_name) + " missing " + std::to_string(missing.size()) +
                          " required positional argument" + (missing.size() == 1 ? ": " : "s: ") +
                          quoted_list(missing));
    return true;
}

}  // namespace

bool bind_any(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Bound& out) {
    // Clears the offset flag bit, so nargs becomes the plain count of positional arguments.
    nargs = PyVectorcall_NARGS(nargs);
    if (!bind_positional(sig, args, nargs, out)) return false;
    std::vector<std::string> pending;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i)
        if (!bind_keyword(sig, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], out, pending)) return false;
    return finish(sig, out, pending);
}

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, Bound& out) {
    if (!bind_positional(sig, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), out)) return false;
    std::vector<std::string> pending;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!bind_keyword(sig, key, value, out, pending)) return false;
    }
    return finish(sig, out, pending);
}

}  // namespace vellox::py
