// The ReadableCell class, and the conversion of foreign cells and sheets.
#include "bindings/structs/cell_common.hpp"
#include "bindings/structs/classes.hpp"
#include "bindings/structs/readable/conversion.hpp"

namespace vellox::py {
namespace {

using H = Handle<CellRecord>;

// Field names, interned once.
struct Keys {
    PyObject *row, *column, *value, *formula, *data_type, *style_id, *name, *sheet_state, *merge_cells, *cells;
};
const Keys& keys() {
    static const Keys k = [] {
        auto s = [](const char* t) { return PyUnicode_InternFromString(t); };
        return Keys{s("row"), s("column"), s("value"), s("formula"), s("data_type"), s("style_id"),
                    s("name"), s("sheet_state"), s("merge_cells"), s("cells")};
    }();
    if (!k.cells) throw_python();
    return k;
}

// obj[key] for a dict (or subclass), getattr(obj, key) otherwise; the
// lookup's own exception passes through.
Owned field(PyObject* obj, PyObject* key) {
    PyObject* v = nullptr;
    if (PyDict_CheckExact(obj)) {
        int found = PyDict_GetItemRef(obj, key, &v);
        if (found < 0) throw_python();
        if (found == 0) {
            PyErr_SetObject(PyExc_KeyError, key);
            throw_python();
        }
    } else if (PyDict_Check(obj)) {
        v = PyObject_GetItem(obj, key);
    } else {
        v = PyObject_GetAttr(obj, key);
    }
    if (!v) throw_python();
    return Owned(v);
}

LooseValue loose_field(PyObject* obj, PyObject* key) {
    Owned v = field(obj, key);
    return to_loose(v.get());
}

// A range given as a list or a tuple: up to four numbers, zeros for missing.
MergedRange merged_range(PyObject* item) {
    uint32_t n[4] = {0, 0, 0, 0};
    if (PyList_Check(item) || PyTuple_Check(item)) {
        std::size_t i = 0;
        auto take = [&](PyObject* x) {
            if (i < 4) n[i] = to_loose(x).to_u32();
            ++i;
        };
        if (PyTuple_Check(item)) {
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(item); ++k) take(PyTuple_GET_ITEM(item, k));
        } else {
            for_each_list_item(item, take);
        }
    } else {
        n[0] = to_loose(item).to_u32();
    }
    return {n[0], n[1], static_cast<Column>(n[2] & 0xFFFF), static_cast<Column>(n[3] & 0xFFFF)};
}

constexpr auto value_property = property("value", "str", "The text form of the value.", cell_common::read_value);
constexpr auto formula_property = property("formula", "str | None", "The formula, or None.", cell_common::read_formula);
constexpr auto style_property = property("style", "str | None", "The style id, or None.", cell_common::read_style);

}  // namespace

void intern_field_names() { keys(); }

namespace {

// Field readers with fast paths for the exact types that foreign data
// mostly holds (int, str, None); anything else goes through a loose value.
template <class U>
U unsigned_field(PyObject* obj, PyObject* key) {
    Owned v = field(obj, key);
    if (PyLong_CheckExact(v.get())) {
        long long n = PyLong_AsLongLong(v.get());
        if (!(n == -1 && PyErr_Occurred())) return static_cast<U>(static_cast<unsigned long long>(n));
        PyErr_Clear();  // beyond 64 bits: the loose conversion raises the host's error
    }
    LooseValue lv = to_loose(v.get());
    if constexpr (sizeof(U) == 4) return lv.to_u32();
    else return lv.to_u16();
}

// The text of a str held by `holder` (valid while it lives), or the loose
// conversion's text kept in `storage`; nullopt for None when `optional`.
std::optional<std::string_view> text_field(PyObject* obj, PyObject* key, Owned& holder, std::string& storage,
                                           bool optional) {
    holder = field(obj, key);
    PyObject* v = holder.get();
    if (v == Py_None && optional) return std::nullopt;
    if (PyUnicode_CheckExact(v)) {
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v, &len);
        if (!s) throw_python();
        return std::string_view(s, static_cast<std::size_t>(len));
    }
    storage = to_loose(v).to_text();
    return std::string_view(storage);
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

CellRef foreign_cell(PyObject* obj) {
    const Keys& k = keys();
    Row row = unsigned_field<Row>(obj, k.row);
    Column column = unsigned_field<Column>(obj, k.column);
    Owned value_obj, formula_obj, type_obj, style_obj;
    std::string value_text, formula_text, type_text, style_text;
    auto value = text_field(obj, k.value, value_obj, value_text, true);
    auto formula = text_field(obj, k.formula, formula_obj, formula_text, true);
    auto data_type = text_field(obj, k.data_type, type_obj, type_text, false);
    auto style = text_field(obj, k.style_id, style_obj, style_text, true);
    return make_foreign_cell(row, column, value, owned(formula), *data_type, owned(style));
}


SheetRef foreign_sheet(PyObject* obj) {
    const Keys& k = keys();
    std::string name = loose_field(obj, k.name).to_text();
    std::string state = loose_field(obj, k.sheet_state).to_text();
    std::vector<MergedRange> merges;
    {
        // tuples count as lists here, for the container and for each range
        Owned m = field(obj, k.merge_cells);
        if (PyTuple_Check(m.get())) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(m.get()); ++i)
                merges.push_back(merged_range(PyTuple_GET_ITEM(m.get(), i)));
        } else if (PyList_Check(m.get())) {
            for_each_list_item(m.get(), [&](PyObject* item) { merges.push_back(merged_range(item)); });
        } else {
            to_loose(m.get());  // its errors still count
        }
    }
    Owned cells = field(obj, k.cells);
    to_list(cells.get());
    std::vector<CellRef> converted;
    for_each_list_item(cells.get(), [&](PyObject* item) { converted.push_back(foreign_cell(item)); });
    auto sheet = make_ref<SheetRecord>(std::move(name), std::move(state));
    for (const MergedRange& r : merges) sheet->put_merge(r);
    for (const CellRef& c : converted) sheet->put_cell(c->coordinate(), c.get());
    return sheet;
}

ListSet list_search_set(PyObject* list) {
    ListSet set;
    set.reserve(static_cast<std::size_t>(PyList_Size(list)));
    PyTypeObject* readable = type_of(Class::ReadableCell);
    for_each_list_item(list, [&](PyObject* item) {
        CellRef cell = PyObject_TypeCheck(item, readable) ? reinterpret_cast<H*>(item)->record : foreign_cell(item);
        Coordinate at;
        {
            ReadGuard g(cell->lock);
            at = cell->coordinate();
        }
        set.push_back(ListEntry{at, std::move(cell)});
    });
    return set;
}

PyType_Spec readable_cell_spec = class_spec<Class::ReadableCell, H>(
    "vellox.readable.ReadableCell", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle<CellRecord>)}}, cell_common::Members{},
    Decls<value_property, formula_property, style_property, cell_common::repr<Class::ReadableCell>>{});

}  // namespace vellox::py
