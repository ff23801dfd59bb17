// Private entry points of the package: the document loader behind
// vellox.load_document, and the exact form of records that pickling uses.
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/declare.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/document_reader.hpp"
#include "model/structs/finder/finder.hpp"
#include "model/structs/sheet_list.hpp"

namespace vellox::py {
namespace {

// An OutputBuffer over a new bytes object, so the text is written once.
class BytesOutput final : public OutputBuffer {
public:
    // Releases the bytes object if finish() was never reached, for example when writing threw
    // part-way. After finish() bytes_ is null, so nothing is released twice.
    ~BytesOutput() override { Py_XDECREF(bytes_); }
    // Hands the written text to the caller as a bytes object trimmed to its used length. The
    // object becomes the caller's, and this buffer keeps no reference to it.
    PyObject* finish() {
        if (!bytes_) {
            // grow() never ran because nothing was written, so no buffer exists and an empty bytes
            // object is returned instead.
            PyObject* empty = PyBytes_FromStringAndSize(nullptr, 0);
            if (!empty) throw_python();
            return empty;
        }
        // The used length is the distance from the start of the bytes data to the writer's cursor.
        auto used = static_cast<Py_ssize_t>(cursor() - PyBytes_AS_STRING(bytes_));
        if (_PyBytes_Resize(&bytes_, used) < 0) {
            bytes_ = nullptr;  // released by the failed resize
            throw_python();
        }
        // bytes_ is left null so the destructor does not release the object just returned.
        return std::exchange(bytes_, nullptr);
    }

private:
    // Called when the current window lacks room for `need` more bytes. The new capacity is at
    // least doubled plus 4096. For example, starting empty with need 10 gives max(10, 4096) =
    // 4096; then with 4090 used and need 100 it gives max(4190, 12288) = 12288.
    void grow(std::size_t need) override {
        // The used length is taken before resizing because the resize may move the data, which
        // would invalidate the cursor arithmetic.
        std::size_t used = bytes_ ? static_cast<std::size_t>(cursor() - PyBytes_AS_STRING(bytes_)) : 0;
        std::size_t capacity = std::max(used + need, capacity_ * 2 + 4096);
        if (!bytes_) {
            bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) < 0) {
            bytes_ = nullptr;
        }
        // A failed allocation surfaces as std::bad_alloc, which set_from_current_exception reports
        // as MemoryError.
        if (!bytes_) throw std::bad_alloc();
        capacity_ = capacity;
        // The window is rebuilt from the possibly moved data pointer, starting after the bytes
        // already written so they are kept.
        char* data = PyBytes_AS_STRING(bytes_);
        set_window(data + used, data + capacity);
    }

    // Owned reference to the bytes object being filled, or null before the first grow() and after
    // finish().
    PyObject* bytes_ = nullptr;
    // Capacity of bytes_ as last allocated, used to size the next growth.
    std::size_t capacity_ = 0;
};

// Runs a reader and turns its DocumentError into ValueFailure, which reaches Python as ValueError
// with the same message.
template <class F>
auto reading(F&& f) {
    try {
        return f();
    } catch (const DocumentError& e) {
        throw ValueFailure(e.what());
    }
}

constexpr auto load_document =
    def("_load_document", {"document", "positions"}, "Book",
        "A new Book from a document JSON text (str). Faults raise ValueError naming the key path and, with\n"
        "positions, the byte offset.",
        [](DocumentArg document, Omittable<bool, "True"> positions) {
            // The public document form is used, and byte positions are reported in faults unless
            // the caller passes False.
            ReadOptions options{DocumentForm::Public, positions.or_else(true)};
            std::string_view text = document.text;
            // The whole document is parsed before any Python object is made, so a fault leaves
            // nothing half-built.
            std::vector<SheetRef> sheets = reading([&] { return read_document(text, options); });
            auto list = make_ref<SheetList>();
            list->append(std::move(sheets));
            return wrap(Class::Book, std::move(list));
        });

// Writes one record in the exact form into a fresh bytes buffer. If `write` throws, the buffer's
// destructor frees the partial text.
template <class Write>
PyObject* exact_bytes(Write&& write) {
    BytesOutput out;
    JsonWriter w(out, DocumentForm::Exact);
    write(w);
    return out.finish();
}

constexpr auto pickle_dump =
    def("_pickle_dump", {"obj"}, "bytes",
        "The exact form of a record as bytes: the document of a Book, Service, Sheet,\n"
        "ReadableSheet or Finder, the cell object of a Cell or ReadableCell, the comment object of a Comment.",
        [](AnyArg arg) -> PyObject* {
            PyObject* obj = arg.obj;
            // PyObject_TypeCheck also accepts subclasses, so a subclass of a record class pickles
            // like its base.
            auto is = [obj](Class c) { return PyObject_TypeCheck(obj, type_of(c)) != 0; };
            // A Book and a Service both hold a SheetList, and the list writes its own document.
            for (Class c : {Class::Book, Class::Service}) {
                if (is(c))
                    return borrowed<SheetList>(c, obj, [](Handle<SheetList>& h) {
                        return exact_bytes([&](JsonWriter& w) { h.record->write_json(w); });
                    });
            }
            // A sheet is written as a document of one sheet; only_sheet() reads it back and
            // insists on exactly one.
            for (Class c : {Class::Sheet, Class::ReadableSheet}) {
                if (is(c))
                    return borrowed<SheetRecord>(c, obj, [](Handle<SheetRecord>& h) {
                        return exact_bytes([&](JsonWriter& w) { write_document(w, {h.record}); });
                    });
            }
            // A Finder is written as a document of the sheets it holds; _pickle_load rebuilds a
            // FinderRecord from them.
            if (is(Class::Finder))
                return borrowed<FinderRecord>(Class::Finder, obj, [](Handle<FinderRecord>& h) {
                    return exact_bytes([&](JsonWriter& w) { write_document(w, h.record->sheets()); });
                });
            // Cells and comments are written as single objects, not whole documents.
            for (Class c : {Class::Cell, Class::ReadableCell}) {
                if (is(c))
                    return borrowed<CellRecord>(c, obj, [](Handle<CellRecord>& h) {
                        return exact_bytes([&](JsonWriter& w) { write_cell_object(w, *h.record); });
                    });
            }
            if (is(Class::Comment))
                return borrowed<CommentRecord>(Class::Comment, obj, [](Handle<CommentRecord>& h) {
                    return exact_bytes([&](JsonWriter& w) { write_comment_object(w, *h.record); });
                });
            // raise() throws, so the lambda never returns past this point without a value.
            raise(PyExc_TypeError, "'" + type_name(obj) + "' object is not a vellox record");
        });

// Reads a document in the exact form, always with byte positions in faults.
std::vector<SheetRef> exact_sheets(std::string_view text) {
    return reading([&] { return read_document(text, {DocumentForm::Exact, true}); });
}

SheetRef only_sheet(std::string_view text) {
    std::vector<SheetRef> sheets = exact_sheets(text);
    // A sheet document that holds zero sheets, or several, is refused.
    if (sheets.size() != 1) raise(PyExc_ValueError, "a pickled sheet holds exactly one sheet");
    return std::move(sheets[0]);
}

constexpr auto pickle_load =
    def("_pickle_load", {"kind", "data", "into"}, "Any",
        "A new record of the class named by kind from its exact form;\n"
        "a Service's sheets are appended to `into`.",
        [](std::string_view kind, DocumentArg data, Omittable<AnyArg, "None"> into) -> PyObject* {
            std::string_view text = data.text;
            // `kind` is matched as an exact string; any name not listed below ends in ValueError.
            if (kind == "Book") {
                auto list = make_ref<SheetList>();
                list->append(exact_sheets(text));
                return wrap(Class::Book, std::move(list));
            }
            if (kind == "Service") {
                // A Service is not created here: its sheets go into the existing object passed as
                // `into`, and without one the call is refused.
                if (!into.value) raise(PyExc_TypeError, "a pickled Service is loaded into a new instance");
                PyObject* target = into.value->obj;
                // The text is parsed before the target is borrowed, so a parse fault leaves the
                // target unchanged.
                std::vector<SheetRef> sheets = exact_sheets(text);
                // borrowed() checks that the target is a Service before appending. The result is a
                // new reference to that same target.
                return borrowed<SheetList>(Class::Service, target, [&](Handle<SheetList>& h) {
                    h.record->append(std::move(sheets));
                    return Py_NewRef(target);
                });
            }
            if (kind == "Sheet") return wrap(Class::Sheet, only_sheet(text));
            if (kind == "ReadableSheet") return wrap(Class::ReadableSheet, only_sheet(text));
            if (kind == "Finder") return wrap(Class::Finder, make_ref<FinderRecord>(exact_sheets(text)));
            // Both cell classes are read from the same cell object and differ only in the class of
            // the handle.
            if (kind == "Cell" || kind == "ReadableCell") {
                CellRef cell = reading([&] { return read_cell_object(text); });
                return wrap(kind == "Cell" ? Class::Cell : Class::ReadableCell, std::move(cell));
            }
            if (kind == "Comment") return wrap(Class::Comment, reading([&] { return read_comment_object(text); }));
            raise(PyExc_ValueError, "unknown kind of pickled record: " + std::string(kind));
        });

}  // namespace

// The module's function table holding the three entry points above.
PyMethodDef* document_load_functions() {
    return function_table<Module::Vellox>(Decls<load_document, pickle_dump, pickle_load>{});
}

}  // namespace vellox::py
