// Python handles on shared records, the borrow counter, and the templates
// that turn a short declaration into a method, getter or setter.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/binder.hpp"
#include "bindings/convert.hpp"
#include "bindings/errors.hpp"
#include "model/sync/ref.hpp"

namespace vellox::py {

// Object layout of every class: header, borrow counter, shared record.
template <class Record>
struct Handle {
    PyObject_HEAD
    std::atomic<uintptr_t> borrow;
    Ref<Record> record;
};

// The eight classes. Each type object is created once, by the module body,
// and kept for the life of the process.
enum class Class { Service, Book, Sheet, Cell, Comment, Finder, ReadableSheet, ReadableCell, Count };
PyTypeObject* type_of(Class c);
void set_type(Class c, PyTypeObject* type);
const char* class_name(Class c);

// A new handle of class `c` on `record` (which must not be null).
template <class Record>
PyObject* wrap(Class c, Ref<Record> record) {
    PyTypeObject* type = type_of(c);
    PyObject* obj = type->tp_alloc(type, 0);
    if (!obj) throw_python();
    auto* h = reinterpret_cast<Handle<Record>*>(obj);
    new (&h->borrow) std::atomic<uintptr_t>(0);
    new (&h->record) Ref<Record>(std::move(record));
    return obj;
}

// A handle allocated before the operation that makes its record, so that an
// operation that adds a record to a workbook (a sheet, a cell) cannot fail
// after the addition, leaving the caller an exception and the workbook
// changed.
template <class Record>
class NewHandle {
public:
    explicit NewHandle(Class c) {
        PyTypeObject* type = type_of(c);
        obj_ = Owned(type->tp_alloc(type, 0));
        if (!obj_) throw_python();
        auto* h = reinterpret_cast<Handle<Record>*>(obj_.get());
        new (&h->borrow) std::atomic<uintptr_t>(0);
        new (&h->record) Ref<Record>();
    }
    // The handle on `record`; nothing in here can fail.
    PyObject* fill(Ref<Record> record) noexcept {
        reinterpret_cast<Handle<Record>*>(obj_.get())->record = std::move(record);
        return obj_.release();
    }

private:
    Owned obj_;
};

// A handle, or None for a null record.
template <class Record>
PyObject* wrap_or_none(Class c, Ref<Record> record) {
    return record ? wrap(c, std::move(record)) : Py_NewRef(Py_None);
}

template <class Record>
PyObject* wrap_all(Class c, const std::vector<Ref<Record>>& records) {
    return new_list(records, [c](const Ref<Record>& r) { return wrap(c, r); });
}

// tp_dealloc of the plain handle classes.
template <class Record>
void dealloc_handle(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Handle<Record>*>(self)->record.~Ref<Record>();
    type->tp_free(self);
    Py_DECREF(type);
}

enum class Borrow { Shared, Exclusive };

// Holds the borrow counter of a handle for one call. A shared borrow is
// refused while an exclusive one runs, and an exclusive one while any runs.
class BorrowGuard {
public:
    BorrowGuard(std::atomic<uintptr_t>& counter, Borrow mode);
    ~BorrowGuard();
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;
private:
    std::atomic<uintptr_t>& counter_;
    Borrow mode_;
};

// The receiver as a handle of class `c`, or TypeError.
template <class Record>
Handle<Record>& receiver(PyObject* self, Class c) {
    if (!self || !PyObject_TypeCheck(self, type_of(c))) cannot_cast(self ? self : Py_None, class_name(c));
    return *reinterpret_cast<Handle<Record>*>(self);
}

// Parameter kinds by C++ type ------------------------------------------------

// A parameter that may be left out but, when given, has kind T (None is not
// "left out").
template <class T>
struct Omittable {
    std::optional<T> value;
    T or_else(T fallback) const { return value ? *value : std::move(fallback); }
};

// A list parameter whose items are read by the callee.
struct ListArg { PyObject* list; };
// An object of any kind, borrowed for the call.
struct AnyArg { PyObject* obj; };

template <class T> struct Kind;
template <> struct Kind<Row> { static Row convert(PyObject* o) { return to_row(o); } };
template <> struct Kind<Column> { static Column convert(PyObject* o) { return to_column(o); } };
template <> struct Kind<int32_t> { static int32_t convert(PyObject* o) { return to_i32(o); } };
template <> struct Kind<double> { static double convert(PyObject* o) { return to_double(o); } };
template <> struct Kind<bool> { static bool convert(PyObject* o) { return to_flag(o); } };
template <> struct Kind<std::string> { static std::string convert(PyObject* o) { return to_text(o); } };
// A text read in place: valid while the argument lives, that is for the call.
template <> struct Kind<std::string_view> { static std::string_view convert(PyObject* o) { return text_view(o); } };
template <> struct Kind<DateTime> { static DateTime convert(PyObject* o) { return to_date_time(o); } };
template <> struct Kind<ListArg> { static ListArg convert(PyObject* o) { return {to_list(o)}; } };
template <> struct Kind<AnyArg> { static AnyArg convert(PyObject* o) { return {o}; } };
template <class T> struct Kind<std::optional<T>> {
    static std::optional<T> convert(PyObject* o) {
        if (!o || o == Py_None) return std::nullopt;
        return Kind<T>::convert(o);
    }
};
template <class T> struct Kind<Omittable<T>> {
    static Omittable<T> convert(PyObject* o) {
        if (!o) return {};
        return {Kind<T>::convert(o)};
    }
};
// A sequence (not a str) of T.
template <class T> struct Kind<std::vector<T>> {
    static std::vector<T> convert(PyObject* o) {
        if (PyUnicode_Check(o)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`: a str is not accepted as a list");
        if (!PySequence_Check(o)) cannot_cast(o, "Sequence");
        std::vector<T> out;
        Py_ssize_t n = PySequence_Size(o);
        // the length only sizes the first allocation: a __len__ may lie, and
        // a sequence without one (TypeError) is read all the same; any other
        // error (KeyboardInterrupt, MemoryError...) stops the call
        if (n < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_python();
            PyErr_Clear();
        } else out.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), 4096));
        Owned it(PyObject_GetIter(o));
        if (!it) throw_python();
        while (PyObject* raw = PyIter_Next(it.get())) {
            Owned item(raw);
            out.push_back(Kind<T>::convert(item.get()));
        }
        if (PyErr_Occurred()) throw_python();
        return out;
    }
};

// An object of one of the module's classes: its shared record.
template <class Record, Class C>
struct Object { Ref<Record> record; };
template <class Record, Class C> struct Kind<Object<Record, C>> {
    static Object<Record, C> convert(PyObject* o) {
        if (!PyObject_TypeCheck(o, type_of(C))) cannot_cast(o, class_name(C));
        return {reinterpret_cast<Handle<Record>*>(o)->record};
    }
};

// Converts one argument; a TypeError becomes "argument '<name>': <message>"
// with the original as its cause.
template <class T>
T convert_argument(PyObject* obj, const char* name) {
    try {
        return Kind<T>::convert(obj);
    } catch (const PythonError&) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyObject* cause = PyErr_GetRaisedException();
            PyObject* text = PyObject_Str(cause);
            const char* msg = text ? PyUnicode_AsUTF8(text) : nullptr;
            if (msg) {
                PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, msg);
                PyObject* wrapped = PyErr_GetRaisedException();
                PyException_SetCause(wrapped, cause);  // steals the cause
                PyErr_SetRaisedException(wrapped);
            } else {
                Py_DECREF(cause);
            }
            Py_XDECREF(text);
        }
        throw;
    }
}

// Method frame ---------------------------------------------------------------

template <class F> struct Traits : Traits<decltype(&F::operator())> {};
template <class C, class R, class... A> struct Traits<R (C::*)(A...) const> {
    using Args = std::tuple<std::decay_t<A>...>;
};

template <class Tuple, std::size_t... I>
Tuple convert_all(const Signature& sig, const Bound& bound, std::index_sequence<I...>) {
    // braces: the arguments are converted in parameter order
    return Tuple{convert_argument<std::tuple_element_t<I, Tuple>>(bound.values[I], sig.names[I])...};
}

// Converts the bound arguments as the kinds of `Params`, in parameter order,
// and calls body(lead..., params...).
template <class Params, class Body, class... Lead>
PyObject* call_converted(const Signature& sig, const Bound& bound, Body& body, Lead&... lead) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        Params params = convert_all<Params>(sig, bound, std::index_sequence<I...>{});
        return body(lead..., std::move(std::get<I>(params))...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

template <class T> struct Tail;
template <class H, class... T> struct Tail<std::tuple<H, T...>> { using type = std::tuple<T...>; };

// A method whose parameter kinds are given as a tuple type.
template <class Record, class Params, class Body>
PyObject* method_as(Class c, Borrow mode, const Signature& sig, PyObject* self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, Body body) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, nargs, kwnames, bound)) throw_python();
        Handle<Record>& h = receiver<Record>(self, c);
        BorrowGuard borrow(h.borrow, mode);
        return call_converted<Params>(sig, bound, body, h);
    });
}

// A method: binds the arguments, checks the receiver, borrows it, converts
// the arguments in order and calls body(handle, args...) -> new reference;
// the kinds are the types of body's parameters after the handle.
template <class Record, class Body>
PyObject* method(Class c, Borrow mode, const Signature& sig, PyObject* self, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames, Body body) {
    using Params = typename Tail<typename Traits<Body>::Args>::type;
    return method_as<Record, Params>(c, mode, sig, self, args, nargs, kwnames, body);
}

// A module function: binds and converts, then calls body(args...).
template <class Params, class Body>
PyObject* function_as(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Body body) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, nargs, kwnames, bound)) throw_python();
        return call_converted<Params>(sig, bound, body);
    });
}

template <class Body>
PyObject* function(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Body body) {
    return function_as<typename Traits<Body>::Args>(sig, args, nargs, kwnames, body);
}

// Runs f detached from the interpreter (other Python threads run meanwhile)
// and attaches again before returning or rethrowing. f must not touch
// Python objects.
// Re-attaching is outside any handler: at interpreter exit it may end the
// thread by unwinding it.
template <class F>
auto detached(F&& f) {
    using R = decltype(f());
    std::optional<R> result;
    std::exception_ptr error;
    PyThreadState* state = PyEval_SaveThread();
    try {
        result.emplace(f());
    } catch (...) {
        error = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// A getter: receiver first, then a shared borrow; body(handle) -> new reference.
template <class Record, class Body>
PyObject* getter(Class c, PyObject* self, Body body) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Handle<Record>& h = receiver<Record>(self, c);
        BorrowGuard borrow(h.borrow, Borrow::Shared);
        return body(h);
    });
}

// A setter: deletion refused, the value converted under `name`, then the
// receiver checked and borrowed; body(handle, value).
template <class Record, class T, class Body>
int setter(Class c, PyObject* self, PyObject* value, const char* name, Body body) {
    return guarded<int>(-1, [&]() -> int {
        if (!value) raise(PyExc_AttributeError, "can't delete attribute");
        T v = convert_argument<T>(value, name);
        Handle<Record>& h = receiver<Record>(self, c);
        BorrowGuard borrow(h.borrow, Borrow::Shared);
        body(h, std::move(v));
        return 0;
    });
}

// Declarations of methods in a PyMethodDef table.
#define VELLOX_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)), METH_FASTCALL | METH_KEYWORDS

}  // namespace vellox::py
