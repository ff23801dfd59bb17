// The functions of `readable`: create_finder and the cell searches over a
// list of cells.
#include "bindings/structs/classes.hpp"
#include "bindings/structs/readable/conversion.hpp"
#include "bindings/structs/searches.hpp"

namespace vellox::py {
namespace {

constexpr auto create_finder = def("create_finder", {"sheets"}, "Finder",
                                   "A Finder over a list of foreign sheet objects, as Finder(sheets) makes it.",
                                   [](ListArg sheets) { return wrap(Class::Finder, build_finder(sheets.list)); });

}  // namespace

PyMethodDef* readable_functions() {
    return function_table<Module::Readable>(Decls<create_finder>{}, search::Searches::functions{});
}

}  // namespace vellox::py
