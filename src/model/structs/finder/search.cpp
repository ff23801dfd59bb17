// Search predicates that are not templates.
#include "model/structs/finder/search.hpp"

#include "model/utils/text.hpp"

namespace vellox {

namespace {

constexpr uint8_t bit(ValueKind k) { return static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }

bool only(std::string_view t, std::string_view allowed) {
    return t.find_first_not_of(allowed) == std::string_view::npos;
}

// The kinds whose text form can be `t`: a number's text is made of digits,
// "-" and "." (or is NaN, inf, -inf), a date-time's is 19 characters at
// least, a boolean's is "true" or "false". Other kinds are never formatted.
uint8_t possible_kinds(std::string_view t) {
    uint8_t k = bit(ValueKind::Text);
    if (t.empty()) k |= bit(ValueKind::Empty);
    bool digits = !t.empty() && only(t, "0123456789-");
    if (digits) k |= bit(ValueKind::Integer);
    if ((!t.empty() && only(t, "0123456789-.")) || t == "NaN" || t == "inf" || t == "-inf")
        k |= bit(ValueKind::Number);
    if (t == "true" || t == "false") k |= bit(ValueKind::Bool);
    if (t.size() >= 19) k |= bit(ValueKind::DateTime);
    return k;
}

}  // namespace

TextEquals text_equals(std::string_view value) {
    std::string_view wanted = trim_white_space(value);
    return TextEquals{wanted, possible_kinds(wanted)};
}

bool TextEquals::operator()(Coordinate, const CellRecord& c) {
    ReadGuard g(c.lock);
    const CellValue& v = c.value();
    if (!(kinds & bit(v.kind()))) return false;
    if (v.kind() == ValueKind::Text) return trim_white_space(v.as_text()) == wanted;
    buffer.clear();
    v.append_text(buffer);
    return trim_white_space(buffer) == wanted;
}

}  // namespace vellox
