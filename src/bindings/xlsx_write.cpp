// The private entry point of the .xlsx writer, called by `vellox.xlsx`:
// `_vellox._write_xlsx(workbook, path)` writes a Book's or a Service's
// sheets to a file (a str, bytes or os.PathLike path), detached from the
// interpreter while it writes.
#include "bindings/handle.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/sheet_list.hpp"
#include "model/xlsx/xlsx_writer.hpp"

namespace vellox::py {
namespace {

PyObject* write_xlsx_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"_write_xlsx()", {"workbook", "path"}, 2};
    return function(sig, args, nargs, kw, [](AnyArg workbook, AnyArg target) -> PyObject* {
        PyObject* o = workbook.obj;
        if (!PyObject_TypeCheck(o, type_of(Class::Book)) && !PyObject_TypeCheck(o, type_of(Class::Service)))
            raise(PyExc_TypeError, "argument 'workbook': expected a Book or a Service, not '" + type_name(o) + "'");
        // str, bytes or os.PathLike, as the os functions take it (and
        // refusing an embedded null byte as they do)
        std::string path = file_system_path(target.obj);
        // Book and Service handles share their layout up to the record
        auto& h = *reinterpret_cast<Handle<SheetList>*>(o);
        BorrowGuard borrow(h.borrow, Borrow::Shared);
        std::vector<SheetRef> sheets = h.record->snapshot();
        detached([&] {
            write_xlsx(sheets, path);
            return 0;
        });
        return Py_NewRef(Py_None);
    });
}

}  // namespace

PyMethodDef xlsx_write_functions[] = {
    {"_write_xlsx", VELLOX_FASTCALL(write_xlsx_file),
     "_write_xlsx(workbook, path)\n--\n\nWrites the sheets of a Book or a Service to the .xlsx file path."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vellox::py
