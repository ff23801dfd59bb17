// What the declarations share at run time: the stub entries, docstrings and
// full names.
#include "bindings/declare.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vellox::py {

std::vector<StubEntry>& stub_entries() {
    // Built at the first call and kept for the life of the process.
    static std::vector<StubEntry> entries;
    return entries;
}

std::string docstring(const std::string& name, bool method, const StubEntry& e) {
    // A method with parameters row and col=0 and positional_only 1 gives "get($self, row, /,
    // col=0)". Then come "--" and a blank line before the description, the layout the interpreter
    // reads as a text signature.
    std::string out = name + "(";
    std::string sep;
    auto put = [&](const std::string& part) {
        out += sep + part;
        sep = ", ";
    };
    if (method) put("$self");
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        const auto& [param, type, fallback] = e.params[i];
        put(fallback.empty() ? param : param + "=" + fallback);
        if (i + 1 == e.positional_only) put("/");
    }
    if (e.var_keywords) put("**kwargs");
    return out + ")\n--\n\n" + e.doc;
}

std::string fill_cell_class(std::string text, const Owner& owner) {
    Class cells =
        owner.cls ? cell_class(*owner.cls) : (owner.module == Module::Readable ? Class::ReadableCell : Class::Cell);
    // Replaces every "{cell}", six characters long, with the class name.
    for (std::size_t at; (at = text.find("{cell}")) != std::string::npos;) text.replace(at, 6, class_name(cells));
    return text;
}

std::string full_name(const Owner& owner, const char* name) {
    // A method reads "<class>.name()"; a module function is just "name()".
    std::string prefix = owner.cls ? std::string(class_name(*owner.cls)) + "." : "";
    return prefix + name + "()";
}

}  // namespace vellox::py
