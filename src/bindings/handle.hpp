// Python handles on shared records, the borrow counter, and the parameter
// kinds: how each argument is converted and how the stubs name its type.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/binder.hpp"
#include "bindings/convert.hpp"
#include "bindings/errors.hpp"
#include "model/structs/sheet_list.hpp"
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

// A new object of `type` (a subclass's layout included) holding `record`.
template <class Record>
PyObject* new_object(PyTypeObject* type, Ref<Record> record) {
    PyObject* obj;
#ifndef Py_GIL_DISABLED
    // The handles that searches and cell() hand out by the thousand: a type
    // the garbage collector does not track needs only memory and a header,
    // which the generic allocator would also clear first.
    if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC) && type->tp_alloc == PyType_GenericAlloc) {
        obj = static_cast<PyObject*>(PyObject_Malloc(static_cast<std::size_t>(type->tp_basicsize)));
        if (!obj) {
            PyErr_NoMemory();
            throw_python();
        }
        PyObject_Init(obj, type);
    } else
#endif
        obj = type->tp_alloc(type, 0);
    if (!obj) throw_python();
    auto* h = reinterpret_cast<Handle<Record>*>(obj);
    new (&h->borrow) std::atomic<uintptr_t>(0);
    new (&h->record) Ref<Record>(std::move(record));
    return obj;
}

// A new handle of class `c` on `record` (which must not be null).
template <class Record>
PyObject* wrap(Class c, Ref<Record> record) {
    return new_object(type_of(c), std::move(record));
}

// A handle allocated before the operation that makes its record, so that an
// operation that adds a record to a workbook (a sheet, a cell) cannot fail
// after the addition, leaving the caller an exception and the workbook
// changed.
template <class Record>
class NewHandle {
public:
    explicit NewHandle(Class c) : obj_(new_object(type_of(c), Ref<Record>())) {}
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

// How a call holds its receiver: shared (the usual), exclusive (a call that
// must not overlap any other on the same handle), or not at all (the
// receiver is only checked: Python code runs during the call).
enum class Borrow { Shared, Exclusive, None };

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
//
// Each kind converts an argument and names its type for the stubs; a kind
// that may be left out also gives its default as the text signature shows it.

// A string usable as a template argument.
template <std::size_t N>
struct Text {
    char value[N];
    consteval Text(const char (&s)[N]) { std::copy_n(s, N, value); }
};

// A parameter that may be left out but, when given, has kind T (None is not
// "left out"); `Default` is the default as Python source ("True", "None").
template <class T, Text Default>
struct Omittable {
    std::optional<T> value;
    T or_else(T fallback) const { return value ? *value : std::move(fallback); }
};

// A list parameter whose items are read by the callee.
struct ListArg {
    PyObject* list;
};
// An object of any kind, borrowed for the call.
struct AnyArg {
    PyObject* obj;
};
// A file-system path: str, bytes or os.PathLike, as the os functions take it.
struct PathArg {
    std::string path;
    PyObject* obj;
};
// The text of a str, or the bytes of a bytes object, borrowed for the call.
struct DocumentArg {
    std::string_view text;
};
// The keywords that no parameter took: a dict, or null when there were none.
struct Kwargs {
    PyObject* dict;
};

template <class T> struct Kind;
template <class T, const char* Stub, T (*Convert)(PyObject*)>
struct PlainKind {
    static T convert(PyObject* o) { return Convert(o); }
    static std::string stub() { return Stub; }
    static constexpr const char* default_text = nullptr;
    static constexpr bool has_default = false;
};
inline constexpr char kIndexStub[] = "SupportsIndex";
inline constexpr char kFloatStub[] = "float";
inline constexpr char kBoolStub[] = "bool";
inline constexpr char kStrStub[] = "str";
inline constexpr char kDateTimeStub[] = "datetime.datetime";
inline ListArg list_arg(PyObject* o) { return {to_list(o)}; }
inline AnyArg any_arg(PyObject* o) { return {o}; }
inline PathArg path_arg(PyObject* o) { return {file_system_path(o), o}; }
inline DocumentArg document_arg(PyObject* o) {
    if (PyBytes_Check(o)) return {{PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))}};
    return {text_view(o)};
}
inline constexpr char kListStub[] = "list[Any]";
inline constexpr char kAnyStub[] = "Any";
inline constexpr char kPathStub[] = "str | bytes | os.PathLike[str] | os.PathLike[bytes]";
inline constexpr char kDocumentStub[] = "str | bytes";
template <> struct Kind<Row> : PlainKind<Row, kIndexStub, to_row> {};
template <> struct Kind<Column> : PlainKind<Column, kIndexStub, to_column> {};
template <> struct Kind<int32_t> : PlainKind<int32_t, kIndexStub, to_i32> {};
template <> struct Kind<double> : PlainKind<double, kFloatStub, to_double> {};
template <> struct Kind<bool> : PlainKind<bool, kBoolStub, to_flag> {};
template <> struct Kind<std::string> : PlainKind<std::string, kStrStub, to_text> {};
// A text read in place: valid while the argument lives, that is for the call.
template <> struct Kind<std::string_view> : PlainKind<std::string_view, kStrStub, text_view> {};
template <> struct Kind<DateTime> : PlainKind<DateTime, kDateTimeStub, to_date_time> {};
template <> struct Kind<ListArg> : PlainKind<ListArg, kListStub, list_arg> {};
template <> struct Kind<AnyArg> : PlainKind<AnyArg, kAnyStub, any_arg> {};
template <> struct Kind<PathArg> : PlainKind<PathArg, kPathStub, path_arg> {};
template <> struct Kind<DocumentArg> : PlainKind<DocumentArg, kDocumentStub, document_arg> {};
template <class T> struct Kind<std::optional<T>> {
    static std::optional<T> convert(PyObject* o) {
        if (!o || o == Py_None) return std::nullopt;
        return Kind<T>::convert(o);
    }
    static std::string stub() { return Kind<T>::stub() + " | None"; }
    static constexpr const char* default_text = "None";
    static constexpr bool has_default = true;
};
template <class T, Text D> struct Kind<Omittable<T, D>> {
    static Omittable<T, D> convert(PyObject* o) {
        if (!o) return {};
        return {Kind<T>::convert(o)};
    }
    static std::string stub() { return Kind<T>::stub() + (std::string_view(D.value) == "None" ? " | None" : ""); }
    static constexpr const char* default_text = D.value;
    static constexpr bool has_default = true;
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
    static std::string stub() { return "Sequence[" + Kind<T>::stub() + "]"; }
    static constexpr const char* default_text = nullptr;
    static constexpr bool has_default = false;
};

// An object of one of the module's classes: its shared record.
template <class Record, Class C>
struct Object {
    Ref<Record> record;
};
template <class Record, Class C> struct Kind<Object<Record, C>> {
    static Object<Record, C> convert(PyObject* o) {
        if (!PyObject_TypeCheck(o, type_of(C))) cannot_cast(o, class_name(C));
        return {reinterpret_cast<Handle<Record>*>(o)->record};
    }
    static std::string stub() { return class_name(C); }
    static constexpr const char* default_text = nullptr;
    static constexpr bool has_default = false;
};
// A Book or a Service: the sheet list they both hold, and the borrow
// counter of the handle.
struct WorkbookArg {
    Handle<SheetList>* handle;
};
template <> struct Kind<WorkbookArg> {
    static WorkbookArg convert(PyObject* o) {
        if (!PyObject_TypeCheck(o, type_of(Class::Book)) && !PyObject_TypeCheck(o, type_of(Class::Service)))
            raise(PyExc_TypeError, "expected a Book or a Service, not '" + type_name(o) + "'");
        // Book and Service handles share their layout up to the record
        return {reinterpret_cast<Handle<SheetList>*>(o)};
    }
    static std::string stub() { return "Book | Service"; }
    static constexpr const char* default_text = nullptr;
    static constexpr bool has_default = false;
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

}  // namespace vellox::py
