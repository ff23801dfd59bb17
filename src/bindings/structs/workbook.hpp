// The sheet-list members that Book and Service share (Service offers the
// methods under names with a leading underscore, which its subclasses'
// report methods leave free).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "bindings/declare.hpp"
#include "model/structs/sheet_list.hpp"

namespace vellox::py::workbook {

using H = Handle<SheetList>;

// The document as a new str, and as what json.loads makes of it.
PyObject* to_json(const SheetList& list);
PyObject* to_dict(const SheetList& list);

// Service uses Members<true>, so its sheet methods and property carry a leading underscore;
// to_json and to_dict keep their plain names in both forms.
template <bool Underscored>
struct Members {
    static constexpr auto add_sheet =
        def(Underscored ? "_add_sheet" : "add_sheet", {"name", "sheet_state"}, "Sheet", "Adds a new sheet at the end.",
            [](H& h, std::string name, Omittable<std::string, "\"visible\""> state) {
                // A new sheet is always handed out as the writable Sheet class.
                NewHandle<SheetRecord> handle(Class::Sheet);
                return handle.fill(h.record->add_sheet(std::move(name), state.or_else("visible")));
            });
    static constexpr auto copy_sheet =
        def(Underscored ? "_copy_sheet" : "copy_sheet", {"sheet"}, "Sheet",
            "Adds a copy of a sheet at the end; the copy shares the cells and comments of the original.",
            [](H& h, Object<SheetRecord, Class::Sheet> sheet) {
                NewHandle<SheetRecord> handle(Class::Sheet);
                return handle.fill(h.record->copy_sheet(*sheet.record));
            });
    // The index is a signed 32-bit int; an index with no sheet gives None rather than an error.
    static constexpr auto get_sheet_index =
        def(Underscored ? "_get_sheet_index" : "get_sheet_index", {"idx"}, "Sheet | None",
            "The sheet at a position, from 0, or None.",
            [](H& h, int32_t idx) { return wrap_or_none(Class::Sheet, h.record->at(idx)); });
    static constexpr auto get_sheet_name =
        def(Underscored ? "_get_sheet_name" : "get_sheet_name", {"name"}, "Sheet | None",
            "The first sheet of that name, or None.",
            [](H& h, std::string name) { return wrap_or_none(Class::Sheet, h.record->find_by_name(name)); });
    static constexpr auto to_json = def("to_json", {}, "str", "The workbook as a JSON document.",
                                        [](H& h) { return workbook::to_json(*h.record); });
    static constexpr auto to_dict = def("to_dict", {}, "DocumentDict", "The workbook as json.loads reads its document.",
                                        [](H& h) { return workbook::to_dict(*h.record); });
    // The list is built from a snapshot vector taken at the call, so sheets added afterwards do
    // not appear in a list already returned.
    static constexpr auto sheets = property(Underscored ? "_sheets" : "sheets", "list[Sheet]", "The sheets, in order.",
                                            [](H& h) { return wrap_all(Class::Sheet, h.record->snapshot()); });

    using All = Decls<sheets, add_sheet, copy_sheet, get_sheet_index, get_sheet_name, to_json, to_dict>;
};

}  // namespace vellox::py::workbook
