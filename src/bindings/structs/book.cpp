// The Book class: a workbook, an ordered list of sheets.
#include <string>

#include "bindings/structs/classes.hpp"
#include "bindings/structs/workbook.hpp"

namespace vellox::py {

namespace workbook {

// Builds the Python text by writing the sheet list through a JsonWriter into a StrOutput; the
// writer's ascii() result is passed to finish along with the output.
PyObject* to_json(const SheetList& list) {
    StrOutput out;
    JsonWriter w(out);
    list.write_json(w);
    return out.finish(w.ascii());
}

// Round-trips through JSON: the text from to_json is handed to the json module's loads, so the
// result is whatever loads builds from it. A failed import, attribute lookup or call raises
// through throw_python, and the Owned wrappers release the text and module on every path.
PyObject* to_dict(const SheetList& list) {
    Owned text(to_json(list));
    Owned json(PyImport_ImportModule("json"));
    if (!json) throw_python();
    Owned loads(PyObject_GetAttrString(json.get(), "loads"));
    if (!loads) throw_python();
    PyObject* result = PyObject_CallOneArg(loads.get(), text.get());
    if (!result) throw_python();
    return result;
}

}  // namespace workbook

namespace {

using H = Handle<SheetList>;

// Takes no parameters; each new Book holds its own fresh SheetList made by make_ref.
constexpr auto book_new = constructor({}, "Book", "A new workbook without sheets.",
                                      [](PyTypeObject* type) { return new_object(type, make_ref<SheetList>()); });

// A Book holding three sheets shows as "Book, sheets: 3".
constexpr auto book_repr = repr([](H& h) { return "Book, sheets: " + std::to_string(h.record->count()); });

}  // namespace

// Unlike Cell, Book can be created from Python; dealloc_handle releases the wrapped SheetList when
// the object is freed.
PyType_Spec book_spec =
    class_spec<Class::Book, H>("vellox.Book", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                               {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<SheetList>)}},
                               Decls<book_new, book_repr>{}, workbook::Members<false>::All{});

}  // namespace vellox::py
