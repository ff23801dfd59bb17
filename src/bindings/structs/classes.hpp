// The type specifications of the module's classes, one per unit, and the
// module functions defined beside them.
#pragma once

#include "bindings/compat.hpp"

namespace vellox::py {

extern PyType_Spec service_spec;
extern PyType_Spec book_spec;
extern PyType_Spec sheet_spec;
extern PyType_Spec cell_spec;
extern PyType_Spec comment_spec;
extern PyType_Spec finder_spec;
extern PyType_Spec readable_sheet_spec;
extern PyType_Spec readable_cell_spec;

// Module functions of `readable`, in registration order (null-terminated).
extern PyMethodDef readable_functions[];
// Private entry points of the .xlsx reader (null-terminated).
extern PyMethodDef xlsx_read_functions[];

// Private functions of `_vellox` (not in __all__) that the package uses to
// load documents and to pickle records (null-terminated).
extern PyMethodDef document_load_functions[];
// Private module functions: the .xlsx writer (null-terminated).
extern PyMethodDef xlsx_write_functions[];

}  // namespace vellox::py
