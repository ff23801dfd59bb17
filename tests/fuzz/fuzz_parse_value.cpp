// Fuzzes the parse of cell values from text: the kind chosen for any text
// must agree with a plain reading of the rules, the text form of the result
// must never fail, and parsing that text form must give the value back.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "fuzz_util.hpp"
#include "model/structs/cell_value.hpp"

using vellox::CellValue;
using vellox::DateTime;
using vellox::ValueKind;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ieq(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// [+-]?digits, as a value when it fits 32 bits.
std::optional<int32_t> as_int32(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    long long v = 0;
    for (std::size_t k = i; k < t.size(); ++k) {
        if (!is_digit(t[k])) return std::nullopt;
        v = v * 10 + (t[k] - '0');
        if (v > (1LL << 40)) return std::nullopt;
    }
    if (t[0] == '-') v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The decimal float grammar; the value comes from strtod (correctly rounded,
// overflow to an infinity and underflow towards zero, as the rules say).
std::optional<double> as_float(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    std::string_view body = t.substr(i);
    bool negative = i == 1 && t[0] == '-';
    if (ieq(body, "inf") || ieq(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ieq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t k = i, digits = 0, dots = 0;
    for (; k < t.size() && (is_digit(t[k]) || t[k] == '.'); ++k) (t[k] == '.' ? dots : digits)++;
    if (digits == 0 || dots > 1) return std::nullopt;
    if (k < t.size()) {
        if (t[k] != 'e' && t[k] != 'E') return std::nullopt;
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (k == t.size()) return std::nullopt;
        for (; k < t.size(); ++k)
            if (!is_digit(t[k])) return std::nullopt;
    }
    std::string copy(t);
    errno = 0;
    return std::strtod(copy.c_str(), nullptr);
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "Y-M-D h:m:s" with the field widths given; the fields when they form a
// real date and time.
std::optional<DateTime> as_date_time(std::string_view t, int min_width) {
    std::size_t i = 0;
    auto field = [&](int lo, int hi, unsigned& out) {
        std::size_t s = i;
        out = 0;
        while (i < t.size() && i - s < static_cast<std::size_t>(hi) && is_digit(t[i]))
            out = out * 10 + static_cast<unsigned>(t[i++] - '0');
        return i - s >= static_cast<std::size_t>(lo);
    };
    auto lit = [&](char c) { return i < t.size() && t[i++] == c; };
    unsigned y, mo, d, h, mi, s;
    if (!(field(4, 4, y) && lit('-') && field(min_width, 2, mo) && lit('-') && field(min_width, 2, d) && lit(' ') &&
          field(min_width, 2, h) && lit(':') && field(min_width, 2, mi) && lit(':') && field(min_width, 2, s) &&
          i == t.size()))
        return std::nullopt;
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && leap(static_cast<int>(y))) || h > 23 || mi > 59 ||
        s > 59)
        return std::nullopt;
    DateTime dt;
    dt.year = static_cast<int32_t>(y);
    dt.month = static_cast<uint8_t>(mo);
    dt.day = static_cast<uint8_t>(d);
    dt.hour = static_cast<uint8_t>(h);
    dt.minute = static_cast<uint8_t>(mi);
    dt.second = static_cast<uint8_t>(s);
    return dt;
}

bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_value(const CellValue& a, const CellValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Empty: return true;
        case ValueKind::Text: return a.as_text() == b.as_text();
        case ValueKind::Number: return same_double(a.as_number(), b.as_number());
        case ValueKind::Integer: return a.as_integer() == b.as_integer();
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::DateTime: return a.as_date_time() == b.as_date_time();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");  // strtod reads '.' as the decimal mark
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view t(reinterpret_cast<const char*>(data), size);
    CellValue v = vellox::parse_value(t);
    std::string text = v.to_text();
    FUZZ_CHECK(same_value(v, v.clone()), t);

    // Texts reach the parse from Python strings: valid UTF-8. Other bytes
    // only have to be survived.
    if (!fuzz::valid_utf8(t)) return 0;

    // The kind, in the order of the rules.
    std::string upper = fuzz::upper_for_match(t);
    if (t.empty()) {
        FUZZ_CHECK(v.kind() == ValueKind::Empty, t);
    } else if (upper == "TRUE" || upper == "FALSE") {
        FUZZ_CHECK(v.kind() == ValueKind::Bool && v.as_bool() == (upper == "TRUE"), t);
    } else if (auto i = as_int32(t)) {
        FUZZ_CHECK(v.kind() == ValueKind::Integer && v.as_integer() == *i, t);
    } else if (auto d = as_float(t)) {
        FUZZ_CHECK(v.kind() == ValueKind::Number, t);
        FUZZ_CHECK(same_double(v.as_number(), *d), std::string(t) + " -> " + text);
    } else if (auto dt = as_date_time(t, 2)) {
        // the strict two-digit form must be read; shorter fields may be
        FUZZ_CHECK(v.kind() == ValueKind::DateTime && v.as_date_time() == *dt, t);
    } else if (v.kind() == ValueKind::DateTime) {
        auto lenient = as_date_time(t, 1);
        FUZZ_CHECK(lenient && v.as_date_time() == *lenient, t);
    } else {
        FUZZ_CHECK(v.kind() == ValueKind::Text && v.as_text() == t, t);
    }

    // The text form parses back to the value; a Number whose text form is a
    // 32-bit integer ("1", "-0") comes back as that Integer, by the rules.
    CellValue back = vellox::parse_value(text);
    if (v.kind() == ValueKind::Number && back.kind() == ValueKind::Integer) {
        FUZZ_CHECK(static_cast<double>(back.as_integer()) == v.as_number(), text);
    } else {
        FUZZ_CHECK(same_value(v, back), std::string(t) + " -> " + text);
    }
    return 0;
}
