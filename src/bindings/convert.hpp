// Conversions between Python objects and the core's values, one per
// parameter kind, and back for results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/errors.hpp"
#include "model/structs/cell_value.hpp"
#include "model/structs/coordinate.hpp"
#include "model/structs/document.hpp"
#include "model/structs/loose.hpp"

namespace vellox::py {

// Qualified name of an object's type, for messages.
std::string type_name(PyObject* obj);
[[noreturn]] void cannot_cast(PyObject* obj, const char* target);

// Parameter kinds. Each converter throws PythonError with the exception set.
Row to_row_any(PyObject* obj);
Column to_column_any(PyObject* obj);
int32_t to_i32_any(PyObject* obj);

// The value of an exact int small enough to be stored inline, the common
// argument, read without a call; false for any other object.
inline bool small_int(PyObject* obj, Py_ssize_t& v) {
    if (!PyLong_CheckExact(obj)) return false;
    auto* number = reinterpret_cast<PyLongObject*>(obj);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    v = PyUnstable_Long_CompactValue(number);
    return true;
}

// Small ints in range take the inline path; everything else (other types,
// big or negative numbers, with their errors) the general one.
inline Row to_row(PyObject* obj) {
    Py_ssize_t v;
    if (small_int(obj, v) && v >= 0 && static_cast<unsigned long long>(v) <= UINT32_MAX) return static_cast<Row>(v);
    return to_row_any(obj);
}
inline Column to_column(PyObject* obj) {
    Py_ssize_t v;
    if (small_int(obj, v) && v >= 0 && v <= 65535) return static_cast<Column>(v);
    return to_column_any(obj);
}
inline int32_t to_i32(PyObject* obj) {
    Py_ssize_t v;
    if (small_int(obj, v) && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
    return to_i32_any(obj);
}
double to_double(PyObject* obj);
bool to_flag(PyObject* obj);
std::string to_text(PyObject* obj);
std::string_view text_view_any(PyObject* obj);
// The str's own UTF-8 buffer; an exact ASCII str (the common argument) is
// read inline.
inline std::string_view text_view(PyObject* obj) {
    if (PyUnicode_CheckExact(obj) && PyUnicode_IS_COMPACT_ASCII(obj))
        return {static_cast<const char*>(PyUnicode_DATA(obj)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj))};
    return text_view_any(obj);
}
// The file system form of a str, bytes or os.PathLike path (a str encoded
// as os.fsencode does, so names that are no UTF-8 come through).
std::string file_system_path(PyObject* obj);
DateTime to_date_time(PyObject* obj);
// A list (or subclass): the object itself, borrowed.
PyObject* to_list(PyObject* obj);

// Loose value of any object: None, bool, int, float, str, list (item by
// item), anything else through str(). Lists nested deeper than
// kMaxListNesting raise RecursionError.
inline constexpr unsigned kMaxListNesting = 1000;
LooseValue to_loose(PyObject* obj);

// Collects a document's UTF-8 bytes in a buffer of its own and turns them
// into a str once at the end: a str's storage may only ever hold text of
// its declared kind, so it cannot serve as the byte buffer.
class StrOutput final : public OutputBuffer {
public:
    StrOutput() = default;
    ~StrOutput() override { std::free(data_); }
    StrOutput(const StrOutput&) = delete;
    StrOutput& operator=(const StrOutput&) = delete;
    // A new str of what was written; `ascii` says whether it all was, which
    // spares the decoder its scan.
    PyObject* finish(bool ascii);

private:
    void grow(std::size_t need) override;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// Results.
PyObject* new_text(std::string_view s);
inline PyObject* new_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

// A field read from a record, as its Python value.
inline PyObject* to_python(Row v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_python(Column v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_python(bool v) { return new_bool(v); }
inline PyObject* to_python(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python(const std::string& v) { return new_text(v); }
inline PyObject* to_python(const std::optional<std::string>& v) { return v ? new_text(*v) : Py_NewRef(Py_None); }
inline PyObject* to_python(Coordinate c) {
    return Py_BuildValue("(kk)", static_cast<unsigned long>(c.row), static_cast<unsigned long>(c.column));
}

// The object held by a PyObject* result: owns one reference.
class Owned {
public:
    Owned() = default;
    explicit Owned(PyObject* o) : o_(o) {}
    Owned(Owned&& x) noexcept : o_(x.release()) {}
    Owned& operator=(Owned&& x) noexcept {
        Py_XSETREF(o_, x.release());
        return *this;
    }
    ~Owned() { Py_XDECREF(o_); }
    PyObject* get() const { return o_; }
    PyObject* release() {
        PyObject* o = o_;
        o_ = nullptr;
        return o;
    }
    explicit operator bool() const { return o_ != nullptr; }
private:
    PyObject* o_ = nullptr;
};

// Builds a list from a vector through `make` (which returns a new reference
// or throws PythonError).
template <class T, class Make>
PyObject* new_list(const std::vector<T>& items, Make make) {
    Owned list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) throw_python();
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = make(items[i]);
        if (!item) throw_python();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Calls f(item) for each item of a list, each taken as a new reference
// under the list's critical section; stops at the length the list had when
// the iteration began, or earlier if the list shrinks.
template <class F>
void for_each_list_item(PyObject* list, F&& f) {
    Py_ssize_t n = PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Owned item(list_item_ref(list, i));
        if (!item) break;
        f(item.get());
    }
}

}  // namespace vellox::py
