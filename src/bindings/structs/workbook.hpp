// The sheet-list operations that Book and Service share (Service offers
// them under names with a leading underscore).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "bindings/handle.hpp"
#include "model/structs/sheet_list.hpp"

namespace vellox::py::workbook {

using H = Handle<SheetList>;

// The document as a new str, and as what json.loads makes of it.
PyObject* to_json(const SheetList& list);
PyObject* to_dict(const SheetList& list);

template <Class Owner>
struct Members {
    static std::string full(const char* name) { return std::string(class_name(Owner)) + "." + name + "()"; }
    static const char* prefixed(const char* name) { return Owner == Class::Service ? name : name + 1; }

    static PyObject* add_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
        static const std::string name = full(prefixed("_add_sheet"));
        static const Signature sig(name.c_str(), std::array{"name", "sheet_state"}, 1);
        return method<SheetList>(Owner, Borrow::Shared, sig, self, args, nargs, kw,
                                 [](H& h, std::string sheet_name, Omittable<std::string> state) {
                                     NewHandle<SheetRecord> handle(Class::Sheet);
                                     return handle.fill(h.record->add_sheet(std::move(sheet_name), state.or_else("visible")));
                                 });
    }
    static PyObject* copy_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
        static const std::string name = full(prefixed("_copy_sheet"));
        static const Signature sig(name.c_str(), std::array{"sheet"}, 1);
        return method<SheetList>(Owner, Borrow::Shared, sig, self, args, nargs, kw,
                                 [](H& h, Object<SheetRecord, Class::Sheet> sheet) {
                                     NewHandle<SheetRecord> handle(Class::Sheet);
                                     return handle.fill(h.record->copy_sheet(*sheet.record));
                                 });
    }
    static PyObject* get_sheet_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
        static const std::string name = full(prefixed("_get_sheet_index"));
        static const Signature sig(name.c_str(), std::array{"idx"}, 1);
        return method<SheetList>(Owner, Borrow::Shared, sig, self, args, nargs, kw, [](H& h, int32_t idx) {
            return wrap_or_none(Class::Sheet, h.record->at(idx));
        });
    }
    static PyObject* get_sheet_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
        static const std::string name = full(prefixed("_get_sheet_name"));
        static const Signature sig(name.c_str(), std::array{"name"}, 1);
        return method<SheetList>(Owner, Borrow::Shared, sig, self, args, nargs, kw, [](H& h, std::string sheet_name) {
            return wrap_or_none(Class::Sheet, h.record->find_by_name(sheet_name));
        });
    }
    static PyObject* sheets(PyObject* s, void*) {
        return getter<SheetList>(Owner, s, [](H& h) { return wrap_all(Class::Sheet, h.record->snapshot()); });
    }
    static PyObject* to_json(PyObject* s, PyObject*) {
        return getter<SheetList>(Owner, s, [](H& h) { return workbook::to_json(*h.record); });
    }
    static PyObject* to_dict(PyObject* s, PyObject*) {
        return getter<SheetList>(Owner, s, [](H& h) { return workbook::to_dict(*h.record); });
    }
};

}  // namespace vellox::py::workbook
