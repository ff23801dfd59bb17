// The Finder class and create_finder: sheets converted from foreign
// objects, picked by name, by pattern and by lists of names.
#include "bindings/handle.hpp"
#include "bindings/structs/classes.hpp"
#include "bindings/structs/readable/conversion.hpp"
#include "model/structs/finder/finder.hpp"

namespace vellox::py {
namespace {

using H = Handle<FinderRecord>;

// Converts every item of `sheets` (attached), then builds the record.
Ref<FinderRecord> build(PyObject* sheets) {
    std::vector<SheetRef> converted;
    for_each_list_item(sheets, [&](PyObject* item) { converted.push_back(foreign_sheet(item)); });
    return detached([&] { return make_ref<FinderRecord>(std::move(converted)); });
}

PyObject* finder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"Finder.__new__()", {"sheets"}, 1};
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, kwargs, bound)) throw_python();
        ListArg sheets = convert_argument<ListArg>(bound.values[0], "sheets");
        Ref<FinderRecord> record = build(sheets.list);
        PyObject* obj = type->tp_alloc(type, 0);
        if (!obj) throw_python();
        auto* h = reinterpret_cast<H*>(obj);
        new (&h->borrow) std::atomic<uintptr_t>(0);
        new (&h->record) Ref<FinderRecord>(std::move(record));
        return obj;
    });
}

template <class Body>
PyObject* shared(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw, Body body) {
    return method<FinderRecord>(Class::Finder, Borrow::Shared, sig, self, args, nargs, kw, body);
}

PyObject* get_sheet_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Finder.get_sheet_index()", {"idx"}, 1};
    return shared(sig, self, args, nargs, kw, [](H& h, int32_t idx) {
        return wrap_or_none(Class::ReadableSheet, h.record->at(idx));
    });
}

PyObject* find_sheet_by_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Finder.find_sheet_by_name()", {"name"}, 1};
    return shared(sig, self, args, nargs, kw, [](H& h, std::string name) {
        return wrap_or_none(Class::ReadableSheet, h.record->find_by_name(name));
    });
}

// A pattern that does not compile raises RuntimeError, as the cell searches do.
PyObject* find_sheet_by_regex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Finder.find_sheet_by_regex()", {"pattern"}, 1};
    return shared(sig, self, args, nargs, kw, [](H& h, std::string pattern) {
        Pattern p(pattern, false);
        return wrap_or_none(Class::ReadableSheet, h.record->find_by_pattern(p));
    });
}

PyObject* get_sheets_with_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Finder.get_sheets_with_names()", {"name_list"}, 1};
    return shared(sig, self, args, nargs, kw, [](H& h, std::vector<std::string> names) {
        return wrap_all(Class::ReadableSheet, h.record->with_names(names));
    });
}

PyObject* get_sheets_without_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"Finder.get_sheets_without_names()", {"name_list"}, 1};
    return shared(sig, self, args, nargs, kw, [](H& h, std::vector<std::string> names) {
        return wrap_all(Class::ReadableSheet, h.record->without_names(names));
    });
}

PyObject* get_sheets(PyObject* s, void*) {
    return getter<FinderRecord>(Class::Finder, s, [](H& h) { return wrap_all(Class::ReadableSheet, h.record->sheets()); });
}

PyObject* repr(PyObject* s) {
    return getter<FinderRecord>(Class::Finder, s, [](H& h) {
        return new_text("Finder, sheets: " + std::to_string(h.record->count()));
    });
}

PyMethodDef methods[] = {
    {"get_sheet_index", VELLOX_FASTCALL(get_sheet_index), "get_sheet_index($self, idx)\n--\n\n"},
    {"find_sheet_by_name", VELLOX_FASTCALL(find_sheet_by_name), "find_sheet_by_name($self, name)\n--\n\n"},
    {"find_sheet_by_regex", VELLOX_FASTCALL(find_sheet_by_regex), "find_sheet_by_regex($self, pattern)\n--\n\n"},
    {"get_sheets_with_names", VELLOX_FASTCALL(get_sheets_with_names), "get_sheets_with_names($self, name_list)\n--\n\n"},
    {"get_sheets_without_names", VELLOX_FASTCALL(get_sheets_without_names), "get_sheets_without_names($self, name_list)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"sheets", get_sheets, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(finder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<FinderRecord>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_doc, const_cast<char*>("Finder(sheets)\n--\n\n")},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

}  // namespace

PyObject* create_finder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"create_finder()", {"sheets"}, 1};
    return function(sig, args, nargs, kwnames, [](ListArg sheets) {
        return wrap(Class::Finder, build(sheets.list));
    });
}

PyType_Spec finder_spec = {
    "vellox.readable.Finder", sizeof(H), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace vellox::py
