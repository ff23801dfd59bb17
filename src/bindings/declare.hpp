// One declaration per Python callable. A declaration gives the name, the
// parameters in Python's own notation, the type it returns (for the stubs),
// a one-line description and the body; from it come the binder's signature,
// the docstring with its text signature, the row of the method or getset
// table, and the entry of the type stubs.
//
//     constexpr auto get_hidden_by_row = def("get_hidden_by_row", {"row_num"}, "bool",
//         "Whether the row is hidden.",
//         [](Handle<SheetRecord>& h, Row r) { return new_bool(h.record->row_hidden(r)); });
//
// The body's first parameter takes the receiver (for a method), the others
// take the arguments in order: their C++ types choose the conversions
// (handle.hpp) and the parameter types the stubs show.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/binder.hpp"
#include "bindings/handle.hpp"

namespace vellox::py {

// Parameter names as Python writes them: "/" ends the positional-only ones
// and "**kwargs" collects unknown keywords.
struct ParamList {
    std::array<const char*, kMaxParams> names{};
    std::size_t count = 0;
    std::size_t positional_only = 0;
    bool var_keywords = false;

    constexpr ParamList() = default;
    constexpr ParamList(std::initializer_list<const char*> notation) {
        for (const char* p : notation) {
            std::string_view name(p);
            if (name == "/") {
                positional_only = count;
            } else if (name == "**kwargs") {
                var_keywords = true;
            } else {
                if (count == kMaxParams) throw "a callable has at most kMaxParams parameters";  // a compile error
                names[count++] = p;
            }
        }
    }
};

// A method or module function. `returns` is the type the stubs show;
// "{cell}" in it stands for the cell class that goes with the owner.
// What a declaration makes.
enum class Declares { Method, Constructor, Property, Repr };

template <class Body>
struct Def {
    static constexpr Declares declares = Declares::Method;
    const char* name;
    ParamList params;
    const char* returns;
    const char* doc;
    Body body;
    Borrow borrow = Borrow::Shared;
};

template <class Body>
constexpr Def<Body> def(const char* name, ParamList params, const char* returns, const char* doc, Body body,
                        Borrow borrow = Borrow::Shared) {
    return {name, params, returns, doc, body, borrow};
}

// A constructor (tp_new): body(type, args...) returns the new object.
template <class Body>
struct Constructor {
    static constexpr Declares declares = Declares::Constructor;
    ParamList params;
    const char* returns;
    const char* doc;
    Body body;
};

template <class Body>
constexpr Constructor<Body> constructor(ParamList params, const char* returns, const char* doc, Body body) {
    return {params, returns, doc, body};
}

// No setter: a read-only property.
struct ReadOnly {};

// A property: get(receiver) returns a new reference; set(receiver, value)
// takes the value converted under the name `set_arg`.
template <class Get, class Set = ReadOnly>
struct Property {
    static constexpr Declares declares = Declares::Property;
    const char* name;
    const char* type;
    const char* doc;
    Get get;
    const char* set_arg = nullptr;
    Set set = {};
};

template <class Get>
constexpr Property<Get> property(const char* name, const char* type, const char* doc, Get get) {
    return {name, type, doc, get};
}
template <class Get, class Set>
constexpr Property<Get, Set> property(const char* name, const char* type, const char* doc, Get get, const char* set_arg,
                                      Set set) {
    return {name, type, doc, get, set_arg, set};
}

// repr(): body(receiver) returns the text.
template <class Body>
struct Repr {
    static constexpr Declares declares = Declares::Repr;
    Body body;
};
template <class Body>
constexpr Repr<Body> repr(Body body) {
    return {body};
}

// A getter body that reads fields of the record under its read lock and
// builds the Python value after, with the lock released.
template <class Record, class Read>
constexpr auto locked(Read read) {
    return [read](Handle<Record>& h) -> PyObject* {
        auto fields = [&] {
            ReadGuard g(h.record->lock);
            return read(*h.record);
        }();
        return to_python(std::move(fields));
    };
}

// The receiver with its Python object and the class it was called as, for
// bodies that need more than the record.
template <class Record>
struct This {
    Handle<Record>& handle;
    PyObject* object;
    Class cls;
    Record* operator->() const noexcept { return handle.record.get(); }
};

// The class of the cells that a sheet of class `c` hands out.
constexpr Class cell_class(Class c) {
    return c == Class::ReadableSheet || c == Class::ReadableCell || c == Class::Finder ? Class::ReadableCell
                                                                                       : Class::Cell;
}

// How a body takes its receiver, by the type of its first parameter.
template <class P>
struct ReceiverOf;
template <class R>
struct ReceiverOf<Handle<R>> {
    using Record = R;
    static Handle<R>& make(Handle<R>& h, PyObject*, Class) { return h; }
};
template <class R>
struct ReceiverOf<This<R>> {
    using Record = R;
    static This<R> make(Handle<R>& h, PyObject* o, Class c) { return {h, o, c}; }
};

// Frames ---------------------------------------------------------------------

template <class F>
struct Traits : Traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const> {
    using Args = std::tuple<std::decay_t<A>...>;
};

template <class T>
struct Tail;
template <class H, class... T>
struct Tail<std::tuple<H, T...>> {
    using type = std::tuple<T...>;
};
template <>
struct Tail<std::tuple<>> {
    using type = std::tuple<>;
};

template <class T>
T bound_argument(const Signature& sig, const Bound& bound, std::size_t i) {
    if constexpr (std::is_same_v<T, Kwargs>) return Kwargs{bound.kwargs};
    else return convert_argument<T>(bound.values[i], sig.names[i]);
}

template <class Tuple, std::size_t... I>
Tuple convert_all(const Signature& sig, const Bound& bound, std::index_sequence<I...>) {
    // braces: the arguments are converted in parameter order
    return Tuple{bound_argument<std::tuple_element_t<I, Tuple>>(sig, bound, I)...};
}

// Converts the bound arguments as the kinds of `Params`, in parameter order,
// and calls body(lead..., params...).
template <class Params, class Body, class... Lead>
PyObject* call_converted(const Signature& sig, const Bound& bound, const Body& body, Lead&&... lead) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        [[maybe_unused]] Params params = convert_all<Params>(sig, bound, std::index_sequence<I...>{});
        return body(std::forward<Lead>(lead)..., std::move(std::get<I>(params))...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// The parameters after the receiver (all of them for a module function).
template <class Body, bool HasReceiver>
using ParamsOf =
    std::conditional_t<HasReceiver, typename Tail<typename Traits<Body>::Args>::type, typename Traits<Body>::Args>;

template <class T>
inline constexpr bool is_kwargs = std::is_same_v<T, Kwargs>;

// The binder's signature: names from the declaration, the required count
// from the kinds (a kind with a default may be left out).
// Whether a parameter may be left out: a kind with a default, or **kwargs.
template <class T>
constexpr bool omittable() {
    if constexpr (is_kwargs<T>) return true;
    else return Kind<T>::has_default;
}

// The binder's signature: names from the declaration, the required count
// from the kinds (those before the first that may be left out).
template <class Params>
Signature signature_of(const char* full_name, const ParamList& p) {
    constexpr auto may_omit = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool, sizeof...(I)>{omittable<std::tuple_element_t<I, Params>>()...};
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
    std::size_t required = 0;
    while (required < may_omit.size() && !may_omit[required]) ++required;
    return Signature(full_name, p.names.data(), p.count, required, p.positional_only, p.var_keywords);
}

// Where a declaration lives: a class (its methods, properties and
// constructor) or a module (its functions).
enum class Module { Vellox, Readable };
constexpr Module module_of(Class c) {
    return c == Class::Finder || c == Class::ReadableSheet || c == Class::ReadableCell ? Module::Readable
                                                                                       : Module::Vellox;
}

// The owner of a declaration: a class, or a module for its functions.
struct Owner {
    Module module;
    std::optional<Class> cls;
};

// Stub entries -----------------------------------------------------------------

// One callable or property as the stubs show it.
struct StubEntry {
    StubEntry(Module m, std::string owner_name, std::string entry_kind, std::string entry_name)
        : module(m), owner(std::move(owner_name)), kind(std::move(entry_kind)), name(std::move(entry_name)) {}

    Module module;
    std::string owner;  // the class name, or "" for a module function
    std::string kind;   // "method", "function", "constructor", "property"
    std::string name;
    std::vector<std::array<std::string, 3>> params;  // name, type, default ("" for none)
    std::size_t positional_only = 0;
    bool var_keywords = false;
    std::string returns;
    std::string doc;
    std::string setter;       // a property's setter argument, or ""
    std::string setter_type;  // and the type it takes
};

// Every entry, in declaration order; filled while the tables are made.
std::vector<StubEntry>& stub_entries();

// The text signature and description of a callable, as its docstring.
std::string docstring(const std::string& name, bool method, const StubEntry& e);

template <class Params>
void describe_params(StubEntry& e, const ParamList& p) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             using T = std::tuple_element_t<I, Params>;
             if constexpr (!is_kwargs<T>) {
                 const char* d = Kind<T>::default_text;
                 e.params.push_back({p.names[I], Kind<T>::stub(), d ? d : ""});
             }
         }()),
         ...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
    e.positional_only = p.positional_only;
    e.var_keywords = p.var_keywords;
}

std::string fill_cell_class(std::string text, const Owner& owner);
std::string full_name(const Owner& owner, const char* name);

// Calls body(handle) on `obj` as a receiver of class `c`, shared-borrowed:
// for the few functions whose argument is one of several classes.
template <class Record, class Body>
PyObject* borrowed(Class c, PyObject* obj, Body body) {
    Handle<Record>& h = receiver<Record>(obj, c);
    BorrowGuard borrow(h.borrow, Borrow::Shared);
    return body(h);
}

// Entry points -----------------------------------------------------------------

template <class Body, bool HasReceiver>
const Signature& signature_for(const Owner& owner, const char* name, const ParamList& p) {
    static const std::string full = full_name(owner, name);
    static const Signature sig = signature_of<ParamsOf<Body, HasReceiver>>(full.c_str(), p);
    return sig;
}

// The body of a method, after binding: checks the receiver, borrows it,
// converts the arguments and calls the body.
template <Class C, const auto& D>
PyObject* call_method(PyObject* self, const Signature& sig, const Bound& bound) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    using Recv = ReceiverOf<std::tuple_element_t<0, typename Traits<Body>::Args>>;
    Handle<typename Recv::Record>& h = receiver<typename Recv::Record>(self, C);
    BorrowGuard borrow(h.borrow, D.borrow);
    return call_converted<ParamsOf<Body, true>>(sig, bound, D.body, Recv::make(h, self, C));
}

template <Class C, const auto& D>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    static const Signature& sig = signature_for<Body, true>(Owner{module_of(C), C}, D.name, D.params);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, nargs, kwnames, bound)) throw_python();
        return call_method<C, D>(self, sig, bound);
    });
}

// A method without parameters: the interpreter itself refuses arguments.
template <Class C, const auto& D>
PyObject* noargs_entry(PyObject* self, PyObject*) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    static const Signature& sig = signature_for<Body, true>(Owner{module_of(C), C}, D.name, D.params);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return call_method<C, D>(self, sig, Bound{}); });
}

template <Module M, const auto& D>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    static const Signature& sig = signature_for<Body, false>(Owner{M, std::nullopt}, D.name, D.params);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, nargs, kwnames, bound)) throw_python();
        return call_converted<ParamsOf<Body, false>>(sig, bound, D.body);
    });
}

template <Module M, const auto& D>
PyObject* noargs_function_entry(PyObject*, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return D.body(); });
}

template <Class C, const auto& D>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    static const Signature& sig = signature_for<Body, true>(Owner{module_of(C), C}, "__new__", D.params);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Bound bound;
        if (!bind(sig, args, kwargs, bound)) throw_python();
        return call_converted<ParamsOf<Body, true>>(sig, bound, D.body, type);
    });
}

template <Class C, const auto& D>
PyObject* getter_entry(PyObject* self, void*) {
    using Body = std::remove_cvref_t<decltype(D.get)>;
    using Recv = ReceiverOf<std::tuple_element_t<0, typename Traits<Body>::Args>>;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Handle<typename Recv::Record>& h = receiver<typename Recv::Record>(self, C);
        BorrowGuard borrow(h.borrow, Borrow::Shared);
        return D.get(Recv::make(h, self, C));
    });
}

// A setter: deletion refused, the value converted, then the receiver
// checked and borrowed.
template <Class C, const auto& D>
int setter_entry(PyObject* self, PyObject* value, void*) {
    using Body = std::remove_cvref_t<decltype(D.set)>;
    using Args = typename Traits<Body>::Args;
    using Recv = ReceiverOf<std::tuple_element_t<0, Args>>;
    using T = std::tuple_element_t<1, Args>;
    return guarded<int>(-1, [&]() -> int {
        if (!value) raise(PyExc_AttributeError, "can't delete attribute");
        T v = convert_argument<T>(value, D.set_arg);
        Handle<typename Recv::Record>& h = receiver<typename Recv::Record>(self, C);
        BorrowGuard borrow(h.borrow, Borrow::Shared);
        D.set(Recv::make(h, self, C), std::move(v));
        return 0;
    });
}

template <Class C, const auto& D>
PyObject* repr_entry(PyObject* self) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    using Recv = ReceiverOf<std::tuple_element_t<0, typename Traits<Body>::Args>>;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Handle<typename Recv::Record>& h = receiver<typename Recv::Record>(self, C);
        BorrowGuard borrow(h.borrow, Borrow::Shared);
        return new_text(D.body(Recv::make(h, self, C)));
    });
}

// Tables -------------------------------------------------------------------------

// A list of declarations, as template arguments.
template <const auto&... Ds>
struct Decls {};

// The rows of one class or module, made once from its declarations; the
// strings the rows point to live as long as the process.
struct Table {
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
    std::vector<PyType_Slot> slots;
    std::vector<std::unique_ptr<std::string>> texts;

    const char* keep(std::string s) {
        texts.push_back(std::make_unique<std::string>(std::move(s)));
        return texts.back()->c_str();
    }
    const char* add_entry(StubEntry e, bool method) {
        std::string doc = docstring(e.kind == "constructor" ? e.owner : e.name, method, e);
        stub_entries().push_back(std::move(e));
        return keep(std::move(doc));
    }
};

template <Class C, const auto& D>
void add_class_row(Table& t) {
    using T = std::remove_cvref_t<decltype(D)>;
    const Owner owner{module_of(C), C};
    if constexpr (T::declares == Declares::Method) {
        using Body = std::remove_cvref_t<decltype(D.body)>;
        StubEntry e{owner.module, class_name(C), "method", D.name};
        describe_params<ParamsOf<Body, true>>(e, D.params);
        e.returns = fill_cell_class(D.returns, owner);
        e.doc = D.doc;
        const char* doc = t.add_entry(std::move(e), true);
        if constexpr (std::tuple_size_v<ParamsOf<Body, true>> == 0) {
            t.methods.push_back({D.name, noargs_entry<C, D>, METH_NOARGS, doc});
        } else {
            t.methods.push_back({D.name,
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(method_entry<C, D>)),
                                 METH_FASTCALL | METH_KEYWORDS, doc});
        }
    } else if constexpr (T::declares == Declares::Property) {
        StubEntry e{owner.module, class_name(C), "property", D.name};
        e.returns = fill_cell_class(D.type, owner);
        e.doc = D.doc;
        constexpr bool settable = !std::is_same_v<std::remove_cvref_t<decltype(D.set)>, ReadOnly>;
        if constexpr (settable) {
            e.setter = D.set_arg;
            e.setter_type =
                Kind<std::tuple_element_t<1, typename Traits<std::remove_cvref_t<decltype(D.set)>>::Args>>::stub();
        }
        stub_entries().push_back(std::move(e));
        if constexpr (settable) t.getset.push_back({D.name, getter_entry<C, D>, setter_entry<C, D>, D.doc, nullptr});
        else t.getset.push_back({D.name, getter_entry<C, D>, nullptr, D.doc, nullptr});
    } else if constexpr (T::declares == Declares::Constructor) {
        using Body = std::remove_cvref_t<decltype(D.body)>;
        StubEntry e{owner.module, class_name(C), "constructor", "__new__"};
        describe_params<ParamsOf<Body, true>>(e, D.params);
        e.returns = D.returns;
        e.doc = D.doc;
        const char* doc = t.add_entry(std::move(e), false);
        t.slots.push_back({Py_tp_new, reinterpret_cast<void*>(constructor_entry<C, D>)});
        t.slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
    } else {
        t.slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr_entry<C, D>)});
    }
}

template <Class C, const auto&... Ds>
void add_class_rows(Table& t, Decls<Ds...>) {
    (add_class_row<C, Ds>(t), ...);
}

template <Module M, const auto& D>
void add_function_row(Table& t) {
    using Body = std::remove_cvref_t<decltype(D.body)>;
    StubEntry e{M, "", "function", D.name};
    describe_params<ParamsOf<Body, false>>(e, D.params);
    e.returns = fill_cell_class(D.returns, Owner{M, std::nullopt});
    e.doc = D.doc;
    const char* doc = t.add_entry(std::move(e), false);
    if constexpr (std::tuple_size_v<ParamsOf<Body, false>> == 0)
        t.methods.push_back({D.name, noargs_function_entry<M, D>, METH_NOARGS, doc});
    else
        t.methods.push_back({D.name,
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function_entry<M, D>)),
                             METH_FASTCALL | METH_KEYWORDS, doc});
}

// The method, getset and slot tables of class C, from its declarations;
// `slots` adds the slots that are not declarations (dealloc, gc).
template <Class C, class... Lists>
Table& class_table(std::initializer_list<PyType_Slot> slots, Lists... lists) {
    static Table t = [&] {
        Table table;
        (add_class_rows<C>(table, lists), ...);
        table.methods.push_back({nullptr, nullptr, 0, nullptr});
        table.getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        for (const PyType_Slot& s : slots) table.slots.push_back(s);
        table.slots.push_back({Py_tp_methods, table.methods.data()});
        table.slots.push_back({Py_tp_getset, table.getset.data()});
        table.slots.push_back({0, nullptr});
        return table;
    }();
    return t;
}

// The functions of a module, from their declarations (null-terminated).
template <Module M, const auto&... Ds>
void add_function_rows(Table& t, Decls<Ds...>) {
    (add_function_row<M, Ds>(t), ...);
}

template <Module M, class... Lists>
PyMethodDef* function_table(Lists... lists) {
    static Table t = [&] {
        Table table;
        (add_function_rows<M>(table, lists), ...);
        table.methods.push_back({nullptr, nullptr, 0, nullptr});
        return table;
    }();
    return t.methods.data();
}

// The PyType_Spec of class C: its name, layout and flags, with the slots
// made from its declarations.
template <Class C, class Layout, class... Lists>
PyType_Spec class_spec(const char* qualified_name, unsigned flags, std::initializer_list<PyType_Slot> slots,
                       Lists... lists) {
    Table& t = class_table<C>(slots, lists...);
    return PyType_Spec{qualified_name, static_cast<int>(sizeof(Layout)), 0, flags, t.slots.data()};
}

}  // namespace vellox::py
