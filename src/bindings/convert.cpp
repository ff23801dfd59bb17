// Parameter conversions with the messages callers see.
#include "bindings/convert.hpp"

#include <datetime.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace vellox::py {

std::string type_name(PyObject* obj) {
    // This is a new reference. On failure the error is cleared and a fixed text stands in, so
    // building a message never leaves an exception of its own.
    PyObject* qual = PyType_GetQualName(Py_TYPE(obj));
    if (!qual) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    const char* s = PyUnicode_AsUTF8(qual);
    std::string out = s ? s : "<failed to extract type name>";
    if (!s) PyErr_Clear();
    Py_DECREF(qual);
    return out;
}

// Builds a message such as "'int' object cannot be cast as 'bool'".
[[noreturn]] void cannot_cast(PyObject* obj, const char* target) {
    // appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "..." + std::string&&
    std::string msg = "'";
    msg += type_name(obj);
    msg += "' object cannot be cast as '";
    msg += target;
    msg += '\'';
    raise(PyExc_TypeError, msg);
}

namespace {
[[noreturn]] void out_of_range() { raise(PyExc_OverflowError, "out of range integral type conversion attempted"); }
}  // namespace

Row to_row_any(PyObject* obj) {
    unsigned long long v;
    // Ints, subclasses included, are read directly; other objects go through __index__, so a float
    // raises TypeError there.
    if (PyLong_Check(obj)) {
        v = PyLong_AsUnsignedLongLong(obj);
    } else {
        Owned index(PyNumber_Index(obj));
        if (!index) throw_python();
        v = PyLong_AsUnsignedLongLong(index.get());
    }
    // All bits set is a real value only when no error is pending; a negative int fails here with
    // the interpreter's OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python();
    // 2**32 survives the conversion but exceeds 32 bits, so it gets the shared OverflowError.
    if (v > UINT32_MAX) out_of_range();
    return static_cast<Row>(v);
}

Column to_column_any(PyObject* obj) {
    long v = PyLong_AsLong(obj);
    if (v == -1 && PyErr_Occurred()) throw_python();
    // Columns take 0 to 65535; 65536 or -1 raise the shared OverflowError.
    if (v < 0 || v > 65535) out_of_range();
    return static_cast<Column>(v);
}

int32_t to_i32_any(PyObject* obj) {
    long v = PyLong_AsLong(obj);
    if (v == -1 && PyErr_Occurred()) throw_python();
    if (v < INT32_MIN || v > INT32_MAX) out_of_range();
    return static_cast<int32_t>(v);
}

double to_double(PyObject* obj) {
    if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
    // -1.0 is a valid result, so only a pending error marks a failure.
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw_python();
    return v;
}

bool to_flag(PyObject* obj) {
    // Only the two singletons count as bool. The int 1 falls through, its type's module is
    // builtins, and it ends in cannot_cast.
    if (obj == Py_True) return true;
    if (obj == Py_False) return false;
    // numpy's boolean scalars, as a courtesy
    PyTypeObject* type = Py_TYPE(obj);
    Owned module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        // a type without a module is simply no numpy type; any other error
        // (KeyboardInterrupt from a metaclass property) ends the call
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python();
        PyErr_Clear();
    }
    // A __module__ that is not a str, or that fails to encode, counts as no numpy type.
    const char* mod = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8(module.get()) : nullptr;
    if (mod && std::strcmp(mod, "numpy") == 0 &&
        (std::strcmp(type->tp_name, "numpy.bool_") == 0 || std::strcmp(type->tp_name, "numpy.bool") == 0)) {
        // A numpy bool type without nb_bool is refused with a TypeError naming the type.
        if (!type->tp_as_number || !type->tp_as_number->nb_bool) {
            Owned printed(PyObject_Str(reinterpret_cast<PyObject*>(type)));
            const char* p = printed ? PyUnicode_AsUTF8(printed.get()) : nullptr;
            if (!p) throw_python();
            raise(PyExc_TypeError, std::string("object of type '") + p + "' does not define a '__bool__' conversion");
        }
        int r = type->tp_as_number->nb_bool(obj);
        if (r < 0) throw_python();
        return r != 0;
    }
    // Drops any error left by encoding __module__, so the TypeError from cannot_cast is the only
    // one set.
    if (PyErr_Occurred()) PyErr_Clear();
    cannot_cast(obj, "bool");
}

std::string_view text_view_any(PyObject* obj) {
    // str subclasses pass. The view points into the str's own UTF-8 copy and is valid while obj
    // lives; a str with lone surrogates fails to encode.
    if (!PyUnicode_Check(obj)) cannot_cast(obj, "str");
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
    if (!s) throw_python();
    return std::string_view(s, static_cast<std::size_t>(len));
}

std::string to_text(PyObject* obj) { return std::string(text_view(obj)); }

std::string file_system_path(PyObject* obj) {
    PyObject* raw = nullptr;
    // On success raw is a new bytes reference, released by Owned after the copy.
    if (!PyUnicode_FSConverter(obj, &raw)) throw_python();
    Owned bytes(raw);
    return std::string(PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw)));
}

namespace {
// Imported at the first date-time conversion and kept for the process; two
// threads that race here store the same pointer.
PyDateTime_CAPI* datetime_api() {
    static std::atomic<PyDateTime_CAPI*> api{nullptr};
    // The acquire pairs with the release below, so a thread that sees the pointer also sees the
    // imported API.
    PyDateTime_CAPI* p = api.load(std::memory_order_acquire);
    if (!p) {
        p = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
        if (!p) throw_python();
        api.store(p, std::memory_order_release);
    }
    return p;
}
}  // namespace

DateTime to_date_time(PyObject* obj) {
    PyDateTime_CAPI* api = datetime_api();
    if (!PyObject_TypeCheck(obj, api->DateTimeType)) cannot_cast(obj, "datetime");
    Owned tz(PyObject_GetAttrString(obj, "tzinfo"));
    if (!tz) throw_python();
    // Only naive datetimes are taken; an aware one is refused, not converted.
    if (tz.get() != Py_None) raise(PyExc_TypeError, "expected a datetime without tzinfo");
    DateTime dt;
    dt.year = PyDateTime_GET_YEAR(obj);
    dt.month = static_cast<uint8_t>(PyDateTime_GET_MONTH(obj));
    dt.day = static_cast<uint8_t>(PyDateTime_GET_DAY(obj));
    dt.hour = static_cast<uint8_t>(PyDateTime_DATE_GET_HOUR(obj));
    dt.minute = static_cast<uint8_t>(PyDateTime_DATE_GET_MINUTE(obj));
    dt.second = static_cast<uint8_t>(PyDateTime_DATE_GET_SECOND(obj));
    // Microseconds become nanoseconds, so 123456 becomes 123456000.
    dt.nanosecond = static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(obj)) * 1000u;
    // The date is checked alone first, with the time zeroed, so a bad date is reported as a date
    // error and not as a time error.
    DateTime date_only = dt;
    date_only.hour = date_only.minute = date_only.second = 0;
    date_only.nanosecond = 0;
    if (!date_only.valid()) raise(PyExc_ValueError, "invalid or out-of-range date");
    if (!dt.valid()) raise(PyExc_ValueError, "invalid or out-of-range time");
    return dt;
}

PyObject* to_list(PyObject* obj) {
    if (!PyList_Check(obj)) cannot_cast(obj, "list");
    return obj;
}

namespace {
// Lists being read, one inside the other, on this thread.
thread_local unsigned t_list_depth = 0;

class ListDepth {
public:
    ListDepth() {
        // The check comes before the increment. A constructor that throws runs no destructor, so
        // the counter stays balanced.
        if (t_list_depth >= kMaxListNesting)
            raise(PyExc_RecursionError, "maximum nesting depth exceeded while reading a list");
        ++t_list_depth;
    }
    ~ListDepth() { --t_list_depth; }
    ListDepth(const ListDepth&) = delete;
    ListDepth& operator=(const ListDepth&) = delete;
};
}  // namespace

LooseValue to_loose(PyObject* obj) {
    if (obj == Py_None) return LooseValue{std::monostate{}};
    // bool comes before int, since bool is a subclass of int.
    if (PyBool_Check(obj)) return LooseValue{obj == Py_True};
    if (PyLong_Check(obj)) {
        long long v = PyLong_AsLongLong(obj);
        if (v == -1 && PyErr_Occurred()) throw_python();
        return LooseValue{static_cast<int64_t>(v)};
    }
    if (PyFloat_Check(obj)) return LooseValue{to_double(obj)};
    if (PyUnicode_Check(obj)) return LooseValue{to_text(obj)};
    if (PyList_Check(obj)) {
        // A list may hold itself. The interpreter's depth limit counts in its
        // own frames and comes too late for a thread with a small stack, so
        // the nesting has a limit of its own, well inside any stack.
        ListDepth depth;
        if (Py_EnterRecursiveCall(" while reading a list")) throw_python();
        LooseList items;
        try {
            for_each_list_item(obj, [&](PyObject* item) { items.push_back(to_loose(item)); });
        } catch (...) {
            Py_LeaveRecursiveCall();
            throw;
        }
        Py_LeaveRecursiveCall();
        return LooseValue{std::move(items)};
    }
    // Anything else becomes its str() text, such as a dict's printed form.
    Owned s(PyObject_Str(obj));
    if (!s) throw_python();
    return LooseValue{to_text(s.get())};
}

void StrOutput::grow(std::size_t need) {
    std::size_t used = data_ ? static_cast<std::size_t>(cursor() - data_) : 0;
    // Grows to at least double plus 4096, and realloc of a null buffer allocates a new one. A
    // first request of 10 bytes gets 4096; a 4096-byte buffer with 4000 used that asks for 200
    // gets 12288.
    std::size_t capacity = std::max(used + need, capacity_ * 2 + 4096);
    // realloc moves large buffers by remapping their pages, without a copy
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    // On failure realloc leaves the old buffer in place, and the destructor frees it.
    if (!data) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
    // The new window starts just after the bytes already written.
    set_window(data_ + used, data_ + capacity_);
}

PyObject* StrOutput::finish(bool ascii) {
    if (!data_) return new_text("");
    auto used = static_cast<Py_ssize_t>(cursor() - data_);
    if (!ascii) {
        // Strict decoding raises on any invalid UTF-8.
        PyObject* decoded = PyUnicode_DecodeUTF8(data_, used, "strict");
        if (!decoded) throw_python();
        return decoded;
    }
    // A max char of 127 makes a one-byte-per-character ASCII str, so the bytes are copied straight
    // in. The caller vouches that every byte is below 128.
    PyObject* str = PyUnicode_New(used, 127);
    if (!str) throw_python();
    std::memcpy(PyUnicode_DATA(str), data_, static_cast<std::size_t>(used));
    return str;
}

PyObject* new_text(std::string_view s) {
    PyObject* o = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (!o) throw_python();
    return o;
}

}  // namespace vellox::py
