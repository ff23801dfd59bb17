// The ReadableCell class, and the conversion of foreign cells and sheets.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
        return Keys{s("row"),      s("column"), s("value"),       s("formula"),     s("data_type"),
                    s("style_id"), s("name"),   s("sheet_state"), s("merge_cells"), s("cells")};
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

std::optional<std::string> owned(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

namespace {

// The six fields of an exact dict whose keys are the interned names (as
// the keys of a dict display in Python source are), each found by one pass
// over the entries under the dict's critical section and taken as a new
// reference; false (and nothing taken) when any is missing that way.
struct SixFields {
    Owned row, column, value, formula, data_type, style_id;
};
bool six_fields(PyObject* dict, const Keys& k, SixFields& out) {
    PyObject* found[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    bool all = true;
    Py_BEGIN_CRITICAL_SECTION(dict);
    Py_ssize_t pos = 0;
    PyObject *key, *v;
    PyObject* const names[6] = {k.row, k.column, k.value, k.formula, k.data_type, k.style_id};
    std::size_t next = 0;  // the keys mostly come in this order: try the expected one first
    while (PyDict_Next(dict, &pos, &key, &v)) {
        if (next < 6 && key == names[next]) {
            found[next++] = v;
            continue;
        }
        for (std::size_t i = 0; i < 6; ++i)
            if (key == names[i]) found[i] = v;
    }
    for (PyObject* f : found) all = all && f;
    if (all) {
        out.row = Owned(Py_NewRef(found[0]));
        out.column = Owned(Py_NewRef(found[1]));
        out.value = Owned(Py_NewRef(found[2]));
        out.formula = Owned(Py_NewRef(found[3]));
        out.data_type = Owned(Py_NewRef(found[4]));
        out.style_id = Owned(Py_NewRef(found[5]));
    }
    Py_END_CRITICAL_SECTION();
    return all;
}

template <class U>
U unsigned_value(PyObject* v) {
    if (PyLong_CheckExact(v)) {
        long long n = PyLong_AsLongLong(v);
        if (!(n == -1 && PyErr_Occurred())) return static_cast<U>(static_cast<unsigned long long>(n));
        PyErr_Clear();  // beyond 64 bits: the loose conversion raises the host's error
    }
    LooseValue lv = to_loose(v);
    if constexpr (sizeof(U) == 4) return lv.to_u32();
    else return lv.to_u16();
}

// The text of a str (valid while it lives), the digits of an int, or the
// loose conversion's text, kept in `storage`; nullopt for None when `optional`.
std::optional<std::string_view> text_value(PyObject* v, std::string& storage, bool optional) {
    if (v == Py_None && optional) return std::nullopt;
    if (PyUnicode_CheckExact(v)) {
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v, &len);
        if (!s) throw_python();
        return std::string_view(s, static_cast<std::size_t>(len));
    }
    if (PyLong_CheckExact(v)) {
        // the decimal digits, as the loose conversion writes them
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow && !(n == -1 && PyErr_Occurred())) {
            char buf[24];
            storage.assign(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
            return std::string_view(storage);
        }
        PyErr_Clear();  // beyond 64 bits: the loose conversion raises the host's error
    }
    storage = to_loose(v).to_text();
    return std::string_view(storage);
}

// The text of the field `key`: see text_value; `holder` keeps the field's
// object alive while the text is used.
std::optional<std::string_view> text_field(PyObject* obj, PyObject* key, Owned& holder, std::string& storage,
                                           bool optional) {
    holder = field(obj, key);
    return text_value(holder.get(), storage, optional);
}

// The value of a foreign cell whose data type is not "s", straight from an
// exact bool, int or float: what the parse of its text form gives. An int
// is its text read back: a 32-bit integer, else the correctly rounded
// double; a float's text is its shortest round-trip form, without an
// exponent, so a whole float of 32-bit range reads back as that integer
// (-0.0 as 0), any other float as itself, not-a-number as the plain NaN.
// False for anything else (or an int beyond 64 bits): the text goes through
// the parse.
bool typed_value(PyObject* v, CellValue& out) {
    if (PyBool_Check(v)) {
        out = CellValue::boolean(v == Py_True);
        return true;
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow || (n == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        if (n >= INT32_MIN && n <= INT32_MAX) out = CellValue::integer(static_cast<int32_t>(n));
        else out = CellValue::number(static_cast<double>(n));
        return true;
    }
    if (PyFloat_CheckExact(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        if (std::isnan(d)) out = CellValue::number(std::numeric_limits<double>::quiet_NaN());
        else if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d))
            out = CellValue::integer(static_cast<int32_t>(d));
        else out = CellValue::number(d);
        return true;
    }
    return false;
}

// The fields read in the order of the general conversion below, so that
// the first failing one raises the same error.
CellRef foreign_dict_cell(SixFields& f) {
    Row row = unsigned_value<Row>(f.row.get());
    Column column = unsigned_value<Column>(f.column.get());
    PyObject* v = f.value.get();
    std::string value_text, formula_text, type_text, style_text;
    std::optional<std::string_view> value;
    bool typed = PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v);
    if (typed && PyLong_CheckExact(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow || (n == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            typed = false;
        }
    }
    if (!typed) value = text_value(v, value_text, true);
    auto formula = text_value(f.formula.get(), formula_text, true);
    auto data_type = text_value(f.data_type.get(), type_text, false);
    auto style = text_value(f.style_id.get(), style_text, true);
    CellValue cv;
    if (typed) {
        if (*data_type == "s" || !typed_value(v, cv)) {
            value_text = to_loose(v).to_text();
            cv = *data_type == "s" ? CellValue::text(value_text) : parse_value(value_text);
        }
    } else if (value) {
        cv = *data_type == "s" ? CellValue::text(*value) : parse_value(*value);
    }
    return make_foreign_cell(row, column, std::move(cv), *data_type, formula, style);
}

}  // namespace

CellRef foreign_cell(PyObject* obj) {
    const Keys& k = keys();
    if (PyDict_CheckExact(obj)) {
        SixFields f;
        if (six_fields(obj, k, f)) return foreign_dict_cell(f);
    }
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
    sheet->reserve_cells(converted.size());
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
