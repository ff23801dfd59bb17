// The parse of text into a cell value.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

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
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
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
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
            eneg = t[k] == '-';
            ++k;
        }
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
    if (i < t.size() && t[i] == c) {
        ++i;
        return true;
    }
    return false;
}

}  // namespace

bool parse_date_time(std::string_view t, DateTime& out) noexcept {
    std::size_t i = 0;
    unsigned y, mo, d, h, mi, s;
    if (!read_digits(t, i, 4, 4, y) || !expect(t, i, '-') || !read_digits(t, i, 1, 2, mo) || !expect(t, i, '-') ||
        !read_digits(t, i, 1, 2, d) || !expect(t, i, ' ') || !read_digits(t, i, 1, 2, h) || !expect(t, i, ':') ||
        !read_digits(t, i, 1, 2, mi) || !expect(t, i, ':') || !read_digits(t, i, 1, 2, s) || i != t.size())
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

namespace {

// The full parse, in its order of kinds: TRUE/FALSE, integer, float, date
// and time, text.
CellValue parse_value_general(std::string_view t) {
    if (t.empty()) return CellValue();
    // TRUE/FALSE: only characters whose upper-case form is ASCII can match
    // only t/T/f/F or a non-ASCII character (long s, dotless i) can start them
    if (t.size() <= 32 && ((t[0] | 0x20) == 't' || (t[0] | 0x20) == 'f' || (t[0] & 0x80))) {
        std::string u = upper_for_ascii_match(t);
        if (u == "TRUE") return CellValue::boolean(true);
        if (u == "FALSE") return CellValue::boolean(false);
    }
    if (auto i = parse_decimal(t, true);
        i && *i >= std::numeric_limits<int32_t>::min() && *i <= std::numeric_limits<int32_t>::max())
        return CellValue::integer(static_cast<int32_t>(*i));
    double d;
    if (parse_float(t, d)) return CellValue::number(d);
    DateTime dt;
    if (parse_date_time(t, dt)) return CellValue::date_time(dt);
    return CellValue::text(t);
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// [+-]digits[.digits] with at most 15 digits and none of the forms the
// general parse treats apart: an integer of up to nine digits (always a
// 32-bit integer), or a decimal whose digits, read as a whole number m
// below 10^15, and whose k fraction digits give m / 10^k. Both are exact
// doubles, so the one division is the correctly rounded value that the
// general parse reads. False leaves the text to the general parse.
bool parse_plain_number(std::string_view t, CellValue& out) noexcept {
    const char* p = t.data();
    const char* end = p + t.size();
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint64_t m = 0;
    int digits = 0;
    const char* dot = nullptr;
    for (; p < end; ++p) {
        unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (d < 10) {
            m = m * 10 + d;
            if (++digits > 15) return false;
        } else if (*p == '.' && !dot) {
            dot = p;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    if (!dot) {
        if (digits > 9) return false;
        auto v = static_cast<int32_t>(m);
        out = CellValue::integer(negative ? -v : v);
        return true;
    }
    auto frac = static_cast<int>(end - dot - 1);
    double v = static_cast<double>(m) / kPow10[frac];
    out = CellValue::number(negative ? -v : v);
    return true;
}

}  // namespace

// Most texts are decided by their first character: a plain number, TRUE or
// FALSE in ASCII letters, or a text that no other kind can start with. The
// rest goes through the general parse.
CellValue parse_value(std::string_view t) {
    if (t.empty()) return CellValue();
    const auto c0 = static_cast<unsigned char>(t[0]);
    if ((c0 >= '0' && c0 <= '9') || c0 == '-' || c0 == '+' || c0 == '.') {
        CellValue v;
        if (parse_plain_number(t, v)) return v;
        return parse_value_general(t);
    }
    if (c0 & 0x80) return parse_value_general(t);
    switch (c0 | 0x20) {
        case 't':
        case 'f':
            if (t.size() == 4 && ieq(t, "true")) return CellValue::boolean(true);
            if (t.size() == 5 && ieq(t, "false")) return CellValue::boolean(false);
            // a non-ASCII character may still upper-case to a letter of them
            for (char c : t)
                if (c & 0x80) return parse_value_general(t);
            return CellValue::text(t);
        case 'i':
        case 'n':
            // inf, infinity, nan
            if (t.size() == 3 || t.size() == 8) return parse_value_general(t);
            return CellValue::text(t);
        default: return CellValue::text(t);
    }
}

}  // namespace vellox
