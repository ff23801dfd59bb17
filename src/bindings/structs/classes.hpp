// The PyType_Spec of each of the module's classes, one per unit, and the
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

// The functions of `readable`, in the order of its __all__ (null-terminated).
PyMethodDef* readable_functions();

// Private functions of `_vellox` (not in __all__) that the Python package
// calls: the document loader and pickling, the .xlsx writer and reader
// (null-terminated).
PyMethodDef* document_load_functions();
PyMethodDef* xlsx_write_functions();
PyMethodDef* xlsx_read_functions();

}  // namespace vellox::py
