// The private entry point of the .xlsx writer, called by `vellox.xlsx`:
// `_vellox._write_xlsx(workbook, path)` writes a Book's or a Service's
// sheets to a file, detached from the interpreter while it writes.
#include <vector>

#include "bindings/declare.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/sheet_list.hpp"
#include "model/xlsx/xlsx_writer.hpp"

namespace vellox::py {
namespace {

constexpr auto write_xlsx_file =
    def("_write_xlsx", {"workbook", "path"}, "None", "Writes the sheets of a Book or a Service to the .xlsx file path.",
        [](WorkbookArg workbook, PathArg target) -> PyObject* {
            Handle<SheetList>& h = *workbook.handle;
            BorrowGuard borrow(h.borrow, Borrow::Shared);
            std::vector<SheetRef> sheets = h.record->snapshot();
            detached([&] {
                write_xlsx(sheets, target.path);
                return 0;
            });
            return Py_NewRef(Py_None);
        });

}  // namespace

PyMethodDef* xlsx_write_functions() { return function_table<Module::Vellox>(Decls<write_xlsx_file>{}); }

}  // namespace vellox::py
