// The ReadableSheet class: a read-only handle on a sheet record built from
// a foreign sheet; its searches release the interpreter while they run.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/searches.hpp"
#include "bindings/structs/sheet_common.hpp"

namespace vellox::py {
namespace {

constexpr auto name = property("name", "str", "The sheet's name.", sheet_common::read_name);

}  // namespace

PyType_Spec readable_sheet_spec = class_spec<Class::ReadableSheet, Handle<SheetRecord>>(
    "vellox.readable.ReadableSheet", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<SheetRecord>)}}, Decls<name>{}, sheet_common::Members{},
    search::Searches::readable_sheet_methods{});

}  // namespace vellox::py
