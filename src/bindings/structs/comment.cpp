// The Comment class: a live handle on a shared comment record.
#include <string>

#include "bindings/declare.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/cell.hpp"

namespace vellox::py {
namespace {

using H = Handle<CommentRecord>;

// A getter reading the comment record under its lock.
template <class Read>
constexpr auto locked(Read read) {
    return py::locked<CommentRecord>(read);
}

// A setter of one text field, under the record's write lock.
template <std::string CommentRecord::* Field>
constexpr auto set_text_field = [](H& h, std::string t) {
    WriteGuard g(h.record->lock);
    (h.record.get()->*Field).swap(t);
};

constexpr auto author =
    property("author", "str", "The comment's author.", locked([](const CommentRecord& c) { return c.author; }), "val",
             set_text_field<&CommentRecord::author>);
constexpr auto text =
    property("text", "str", "The comment's text.", locked([](const CommentRecord& c) { return c.text; }), "val",
             set_text_field<&CommentRecord::text>);
constexpr auto coordinate = property("coordinate", "tuple[int, int]", "(row, column) of the commented cell.",
                                     locked([](const CommentRecord& c) { return Coordinate{c.row, c.column}; }));
constexpr auto row =
    property("row", "int", "The row of the commented cell.", locked([](const CommentRecord& c) { return c.row; }));
constexpr auto column = property("column", "int", "The column of the commented cell.",
                                 locked([](const CommentRecord& c) { return c.column; }));

}  // namespace

PyType_Spec comment_spec = class_spec<Class::Comment, H>(
    "vellox.Comment", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<CommentRecord>)}},
    Decls<author, text, coordinate, row, column>{});

}  // namespace vellox::py
