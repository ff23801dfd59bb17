// The parse of text into a cell value.
#include <charconv>
#include <cmath>
#include <limits>

#include "model/structs/cell_value.hpp"
#include "model/utils/text.hpp"
#include "model/utils/unicode_upper.hpp"

namespace vellox {
namespace {

bool ieq(std::string_view a, std::string_view lower) noexcept {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// Decimal float: [+-]? (inf|infinity|nan | digits with at most one '.',
// at least one digit, then an optional exponent e[+-]?digits).
bool parse_float(std::string_view t, double& out) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) { negative = t[i] == '-'; ++i; }
    std::string_view body = t.substr(i);
    if (ieq(body, "inf") || ieq(body, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (ieq(body, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // significant integer digits, and zeros after the point before the first
    // significant digit: they tell an overflow from an underflow below
    std::size_t k = i, digits = 0, dots = 0;
    long int_sig = 0, frac_zeros = 0;
    bool after_dot = false, seen_nonzero = false;
    for (; k < t.size(); ++k) {
        char c = t[k];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (c != '0') seen_nonzero = true;
            if (!after_dot && seen_nonzero) ++int_sig;
            if (after_dot && !seen_nonzero) ++frac_zeros;
        } else if (c == '.') {
            if (++dots > 1) return false;
            after_dot = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    long exp = 0;
    if (k < t.size()) {
        if (t[k] != 'e' && t[k] != 'E') return false;
        ++k;
        bool eneg = false;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) { eneg = t[k] == '-'; ++k; }
        if (k == t.size()) return false;
        for (; k < t.size(); ++k) {
            if (t[k] < '0' || t[k] > '9') return false;
            if (exp < 100000) exp = exp * 10 + (t[k] - '0');
        }
        if (eneg) exp = -exp;
    }
    // std::from_chars reads the validated text exactly (no locale, correctly
    // rounded) but takes no leading '+'.
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    auto r = std::from_chars(first, t.data() + t.size(), out, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // too large becomes an infinity, too small a zero
        bool huge = (int_sig > 0 ? exp + int_sig : exp - frac_zeros) > 0;
        double mag = huge ? std::numeric_limits<double>::infinity() : 0.0;
        out = negative ? -mag : mag;
        return true;
    }
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool read_digits(std::string_view t, std::size_t& i, int min, int max, unsigned& out) noexcept {
    std::size_t start = i;
    unsigned v = 0;
    while (i < t.size() && i - start < static_cast<std::size_t>(max) && t[i] >= '0' && t[i] <= '9')
        v = v * 10 + static_cast<unsigned>(t[i++] - '0');
    out = v;
    return i - start >= static_cast<std::size_t>(min);
}

bool expect(std::string_view t, std::size_t& i, char c) noexcept {
    if (i < t.size() && t[i] == c) { ++i; return true; }
    return false;
}

}  // namespace

bool parse_date_time(std::string_view t, DateTime& out) noexcept {
    std::size_t i = 0;
    unsigned y, mo, d, h, mi, s;
    if (!read_digits(t, i, 4, 4, y) || !expect(t, i, '-') || !read_digits(t, i, 1, 2, mo) ||
        !expect(t, i, '-') || !read_digits(t, i, 1, 2, d) || !expect(t, i, ' ') ||
        !read_digits(t, i, 1, 2, h) || !expect(t, i, ':') || !read_digits(t, i, 1, 2, mi) ||
        !expect(t, i, ':') || !read_digits(t, i, 1, 2, s) || i != t.size())
        return false;
    DateTime dt;
    dt.year = static_cast<int32_t>(y);
    dt.month = static_cast<uint8_t>(mo);
    dt.day = static_cast<uint8_t>(d);
    dt.hour = static_cast<uint8_t>(h);
    dt.minute = static_cast<uint8_t>(mi);
    dt.second = static_cast<uint8_t>(s);
    if (!dt.valid()) return false;
    out = dt;
    return true;
}

CellValue parse_value(std::string_view t) {
    if (t.empty()) return CellValue();
    // TRUE/FALSE: only characters whose upper-case form is ASCII can match
    // only t/T/f/F or a non-ASCII character (long s, dotless i) can start them
    if (t.size() <= 32 && ((t[0] | 0x20) == 't' || (t[0] | 0x20) == 'f' || (t[0] & 0x80))) {
        std::string u = upper_for_ascii_match(t);
        if (u == "TRUE") return CellValue::boolean(true);
        if (u == "FALSE") return CellValue::boolean(false);
    }
    if (auto i = parse_decimal(t, true); i && *i >= std::numeric_limits<int32_t>::min() &&
                                         *i <= std::numeric_limits<int32_t>::max())
        return CellValue::integer(static_cast<int32_t>(*i));
    double d;
    if (parse_float(t, d)) return CellValue::number(d);
    DateTime dt;
    if (parse_date_time(t, dt)) return CellValue::date_time(dt);
    return CellValue::text(t);
}

}  // namespace vellox
