// Search predicates that are not templates.
#include "model/structs/finder/search.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

#include "model/utils/text.hpp"

namespace vellox {

namespace {

constexpr uint8_t bit(ValueKind k) { return detail::kind_bit(k); }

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
    if ((!t.empty() && only(t, "0123456789-.")) || t == "NaN" || t == "inf" || t == "-inf") k |= bit(ValueKind::Number);
    if (t == "true" || t == "false") k |= bit(ValueKind::Bool);
    if (t.size() >= 19) k |= bit(ValueKind::DateTime);
    return k;
}

}  // namespace

namespace {

bool matches_text_of(const Pattern& p, const CellValue& v) { return p.search(v.to_text()); }

}  // namespace

Matches::Matches(const Pattern& p)
    : pattern(p),
      empty_matches(matches_text_of(p, CellValue())),
      true_matches(matches_text_of(p, CellValue::boolean(true))),
      false_matches(matches_text_of(p, CellValue::boolean(false))),
      nan_matches(matches_text_of(p, CellValue::number(std::numeric_limits<double>::quiet_NaN()))),
      inf_matches(matches_text_of(p, CellValue::number(std::numeric_limits<double>::infinity()))),
      minus_inf_matches(matches_text_of(p, CellValue::number(-std::numeric_limits<double>::infinity()))),
      // the bytes of the text forms: "-123", "-1.5", "2024-01-31 12:00:00.5"
      integers_may_match(p.may_match_over("0123456789-")),
      finite_numbers_may_match(p.may_match_over("0123456789-.")),
      date_times_may_match(p.may_match_over("0123456789-: .")) {}

TextEquals text_equals(std::string_view value) {
    std::string_view wanted = trim_white_space(value);
    TextEquals t{wanted, possible_kinds(wanted)};
    t.empty_equals = t.trimmed_equals(CellValue().to_text());
    t.true_equals = t.trimmed_equals(CellValue::boolean(true).to_text());
    t.false_equals = t.trimmed_equals(CellValue::boolean(false).to_text());
    return t;
}

}  // namespace vellox
