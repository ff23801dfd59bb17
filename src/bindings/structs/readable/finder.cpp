// The Finder class and create_finder: sheets converted from foreign
// objects, picked by name, by pattern and by lists of names.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/declare.hpp"
#include "bindings/structs/classes.hpp"
#include "bindings/structs/readable/conversion.hpp"
#include "model/structs/finder/finder.hpp"

namespace vellox::py {
namespace {

using H = Handle<FinderRecord>;

// Finder(sheets) and create_finder(sheets) both go through build_finder, so the two convert a list
// the same way; new_object is reached only after every sheet has converted.
constexpr auto finder_new =
    constructor({"sheets"}, "Finder", "The sheets of a list of foreign sheet objects.",
                [](PyTypeObject* type, ListArg sheets) { return new_object(type, build_finder(sheets.list)); });

// The position arrives as an int32_t; the record's at decides what a position out of range gives,
// and wrap_or_none turns an empty result into None.
constexpr auto get_sheet_index =
    def("get_sheet_index", {"idx"}, "ReadableSheet | None", "The sheet at a position, from 0, or None.",
        [](H& h, int32_t idx) { return wrap_or_none(Class::ReadableSheet, h.record->at(idx)); });

constexpr auto find_sheet_by_name =
    def("find_sheet_by_name", {"name"}, "ReadableSheet | None", "The first sheet of that name, or None.",
        [](H& h, std::string name) { return wrap_or_none(Class::ReadableSheet, h.record->find_by_name(name)); });

// A pattern that does not compile raises RuntimeError, as the cell searches do.
constexpr auto find_sheet_by_regex =
    def("find_sheet_by_regex", {"pattern"}, "ReadableSheet | None",
        "The first sheet whose name the pattern finds, or None.", [](H& h, std::string pattern) {
            // The second argument is false here, while the cell searches in searches.hpp build
            // their patterns with true.
            Pattern p(pattern, false);
            return wrap_or_none(Class::ReadableSheet, h.record->find_by_pattern(p));
        });

// The Python list is converted into strings before the record is asked, so a non-string item fails
// before any sheet is looked at.
constexpr auto get_sheets_with_names = def(
    "get_sheets_with_names", {"name_list"}, "list[ReadableSheet]", "The sheets whose name is in the list.",
    [](H& h, std::vector<std::string> names) { return wrap_all(Class::ReadableSheet, h.record->with_names(names)); });

constexpr auto get_sheets_without_names =
    def("get_sheets_without_names", {"name_list"}, "list[ReadableSheet]", "The sheets whose name is not in the list.",
        [](H& h, std::vector<std::string> names) {
            return wrap_all(Class::ReadableSheet, h.record->without_names(names));
        });

constexpr auto sheets_property = property("sheets", "list[ReadableSheet]", "The sheets, in order.",
                                          [](H& h) { return wrap_all(Class::ReadableSheet, h.record->sheets()); });

// count is read straight from the record, so the repr does not need to wrap any sheets.
constexpr auto finder_repr = repr([](H& h) { return "Finder, sheets: " + std::to_string(h.record->count()); });

}  // namespace

// Converts every item of `sheets` (attached), then builds the record.
Ref<FinderRecord> build_finder(PyObject* sheets) {
    // Converting a sheet calls into Python for each field lookup and loose conversion, so this
    // loop must run attached; an item that fails to convert raises here, before any record exists.
    std::vector<SheetRef> converted;
    for_each_list_item(sheets, [&](PyObject* item) { converted.push_back(foreign_sheet(item)); });
    // Only building the record runs detached, because it touches no Python objects; the lambda
    // captures converted by reference and moves it into the FinderRecord while detached runs it.
    return detached([&] { return make_ref<FinderRecord>(std::move(converted)); });
}

// Unlike Comment, ReadableCell and ReadableSheet, Finder has no Py_TPFLAGS_DISALLOW_INSTANTIATION,
// so Python code can call Finder(sheets) through finder_new.
PyType_Spec finder_spec = class_spec<Class::Finder, H>(
    "vellox.readable.Finder", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<FinderRecord>)}},
    Decls<finder_new, sheets_property, get_sheet_index, find_sheet_by_name, find_sheet_by_regex, get_sheets_with_names,
          get_sheets_without_names, finder_repr>{});

}  // namespace vellox::py
