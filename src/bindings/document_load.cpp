// Private entry points of the package: the document loader behind
// vellox.load_document, and the exact form of records that pickling uses.
#include "bindings/handle.hpp"
#include "bindings/structs/classes.hpp"
#include "model/structs/document_reader.hpp"
#include "model/structs/finder/finder.hpp"
#include "model/structs/sheet_list.hpp"

namespace vellox::py {
namespace {

// An OutputBuffer over a new bytes object, so the text is written once.
class BytesOutput final : public OutputBuffer {
public:
    ~BytesOutput() override { Py_XDECREF(bytes_); }
    PyObject* finish() {
        if (!bytes_) {
            PyObject* empty = PyBytes_FromStringAndSize(nullptr, 0);
            if (!empty) throw_python();
            return empty;
        }
        auto used = static_cast<Py_ssize_t>(cursor() - PyBytes_AS_STRING(bytes_));
        if (_PyBytes_Resize(&bytes_, used) < 0) {
            bytes_ = nullptr;  // released by the failed resize
            throw_python();
        }
        return std::exchange(bytes_, nullptr);
    }

private:
    void grow(std::size_t need) override {
        std::size_t used = bytes_ ? static_cast<std::size_t>(cursor() - PyBytes_AS_STRING(bytes_)) : 0;
        std::size_t capacity = std::max(used + need, capacity_ * 2 + 4096);
        if (!bytes_) {
            bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) < 0) {
            bytes_ = nullptr;
        }
        if (!bytes_) throw std::bad_alloc();
        capacity_ = capacity;
        char* data = PyBytes_AS_STRING(bytes_);
        set_window(data + used, data + capacity);
    }

    PyObject* bytes_ = nullptr;
    std::size_t capacity_ = 0;
};

// The UTF-8 text of a str, or the bytes of a bytes object (the exact form
// travels as bytes).
std::string_view document_text(PyObject* obj) {
    if (PyBytes_Check(obj)) return {PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj))};
    return text_view(obj);
}

template <class F>
auto reading(F&& f) {
    try {
        return f();
    } catch (const DocumentError& e) {
        throw ValueFailure(e.what());
    }
}

PyObject* load_document(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"_load_document()", {"document", "positions"}, 1};
    return function(sig, args, nargs, kw, [](AnyArg document, Omittable<bool> positions) {
        std::string_view text = document_text(document.obj);
        ReadOptions options{DocumentForm::Public, positions.or_else(true)};
        std::vector<SheetRef> sheets = reading([&] { return read_document(text, options); });
        auto list = make_ref<SheetList>();
        list->append(std::move(sheets));
        return wrap(Class::Book, std::move(list));
    });
}

template <class Write>
PyObject* exact_bytes(Write&& write) {
    BytesOutput out;
    JsonWriter w(out, DocumentForm::Exact);
    write(w);
    return out.finish();
}

PyObject* pickle_dump(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"_pickle_dump()", {"obj"}, 1};
    return function(sig, args, nargs, kw, [](AnyArg arg) -> PyObject* {
        PyObject* obj = arg.obj;
        auto is = [obj](Class c) { return PyObject_TypeCheck(obj, type_of(c)) != 0; };
        for (Class c : {Class::Book, Class::Service}) {
            if (is(c))
                return getter<SheetList>(c, obj, [](Handle<SheetList>& h) {
                    return exact_bytes([&](JsonWriter& w) { h.record->write_json(w); });
                });
        }
        for (Class c : {Class::Sheet, Class::ReadableSheet}) {
            if (is(c))
                return getter<SheetRecord>(c, obj, [](Handle<SheetRecord>& h) {
                    return exact_bytes([&](JsonWriter& w) { write_document(w, {h.record}); });
                });
        }
        if (is(Class::Finder))
            return getter<FinderRecord>(Class::Finder, obj, [](Handle<FinderRecord>& h) {
                return exact_bytes([&](JsonWriter& w) { write_document(w, h.record->sheets()); });
            });
        for (Class c : {Class::Cell, Class::ReadableCell}) {
            if (is(c))
                return getter<CellRecord>(c, obj, [](Handle<CellRecord>& h) {
                    return exact_bytes([&](JsonWriter& w) { write_cell_object(w, *h.record); });
                });
        }
        if (is(Class::Comment))
            return getter<CommentRecord>(Class::Comment, obj, [](Handle<CommentRecord>& h) {
                return exact_bytes([&](JsonWriter& w) { write_comment_object(w, *h.record); });
            });
        raise(PyExc_TypeError, "'" + type_name(obj) + "' object is not a vellox record");
    });
}

std::vector<SheetRef> exact_sheets(std::string_view text) {
    return reading([&] { return read_document(text, {DocumentForm::Exact, true}); });
}

SheetRef only_sheet(std::string_view text) {
    std::vector<SheetRef> sheets = exact_sheets(text);
    if (sheets.size() != 1) raise(PyExc_ValueError, "a pickled sheet holds exactly one sheet");
    return std::move(sheets[0]);
}

PyObject* pickle_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static constexpr Signature sig{"_pickle_load()", {"kind", "data", "into"}, 2};
    return function(sig, args, nargs, kw, [](std::string kind, AnyArg data, Omittable<AnyArg> into) -> PyObject* {
        std::string_view text = document_text(data.obj);
        if (kind == "Book") {
            auto list = make_ref<SheetList>();
            list->append(exact_sheets(text));
            return wrap(Class::Book, std::move(list));
        }
        if (kind == "Service") {
            if (!into.value) raise(PyExc_TypeError, "a pickled Service is loaded into a new instance");
            PyObject* target = into.value->obj;
            std::vector<SheetRef> sheets = exact_sheets(text);
            PyObject* done = getter<SheetList>(Class::Service, target, [&](Handle<SheetList>& h) {
                h.record->append(std::move(sheets));
                return Py_NewRef(target);
            });
            if (!done) throw_python();
            return done;
        }
        if (kind == "Sheet") return wrap(Class::Sheet, only_sheet(text));
        if (kind == "ReadableSheet") return wrap(Class::ReadableSheet, only_sheet(text));
        if (kind == "Finder") return wrap(Class::Finder, make_ref<FinderRecord>(exact_sheets(text)));
        if (kind == "Cell" || kind == "ReadableCell") {
            CellRef cell = reading([&] { return read_cell_object(text); });
            return wrap(kind == "Cell" ? Class::Cell : Class::ReadableCell, std::move(cell));
        }
        if (kind == "Comment") return wrap(Class::Comment, reading([&] { return read_comment_object(text); }));
        raise(PyExc_ValueError, "unknown kind of pickled record: " + kind);
    });
}

}  // namespace

PyMethodDef document_load_functions[] = {
    {"_load_document", VELLOX_FASTCALL(load_document),
     "_load_document(document, positions=True)\n--\n\n"
     "A new Book from a document JSON text (str). Faults raise ValueError naming the key path and, with\n"
     "positions, the byte offset."},
    {"_pickle_dump", VELLOX_FASTCALL(pickle_dump),
     "_pickle_dump(obj)\n--\n\nThe exact form of a record as bytes: the document of a Book, Service, Sheet,\n"
     "ReadableSheet or Finder, the cell object of a Cell or ReadableCell, the comment object of a Comment."},
    {"_pickle_load", VELLOX_FASTCALL(pickle_load),
     "_pickle_load(kind, data, into=None)\n--\n\nA new record of the class named by kind from its exact form;\n"
     "a Service's sheets are appended to `into`."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vellox::py
