// The Comment class: a live handle on a shared comment record.
#include "bindings/handle.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/cell.hpp"

namespace vellox::py {
namespace {

using H = Handle<CommentRecord>;

PyObject* make(const std::string& s) { return new_text(s); }
PyObject* make(Row r) { return PyLong_FromUnsignedLong(r); }
PyObject* make(Column c) { return PyLong_FromUnsignedLong(c); }
PyObject* make(Coordinate c) { return Py_BuildValue("(kk)", static_cast<unsigned long>(c.row), static_cast<unsigned long>(c.column)); }

template <class Read>
PyObject* read(PyObject* self, Read read_fields) {
    return getter<CommentRecord>(Class::Comment, self, [&](H& h) -> PyObject* {
        auto fields = [&] {
            ReadGuard g(h.record->lock);
            return read_fields(*h.record);
        }();
        return make(fields);
    });
}


PyObject* get_author(PyObject* s, void*) { return read(s, [](const CommentRecord& c) { return c.author; }); }
PyObject* get_text(PyObject* s, void*) { return read(s, [](const CommentRecord& c) { return c.text; }); }
PyObject* get_row(PyObject* s, void*) { return read(s, [](const CommentRecord& c) { return c.row; }); }
PyObject* get_column(PyObject* s, void*) { return read(s, [](const CommentRecord& c) { return c.column; }); }
PyObject* get_coordinate(PyObject* s, void*) {
    return read(s, [](const CommentRecord& c) { return Coordinate{c.row, c.column}; });
}

int set_author(PyObject* s, PyObject* v, void*) {
    return setter<CommentRecord, std::string>(Class::Comment, s, v, "val", [](H& h, std::string t) {
        WriteGuard g(h.record->lock);
        h.record->author.swap(t);
    });
}
int set_text(PyObject* s, PyObject* v, void*) {
    return setter<CommentRecord, std::string>(Class::Comment, s, v, "val", [](H& h, std::string t) {
        WriteGuard g(h.record->lock);
        h.record->text.swap(t);
    });
}

PyGetSetDef getset[] = {
    {"author", get_author, set_author, "", nullptr},
    {"text", get_text, set_text, "", nullptr},
    {"coordinate", get_coordinate, nullptr, "", nullptr},
    {"row", get_row, nullptr, "", nullptr},
    {"column", get_column, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<CommentRecord>)},
    {Py_tp_getset, getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec comment_spec = {
    "vellox.Comment", sizeof(H), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace vellox::py
