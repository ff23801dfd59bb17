// Cell values: storage, copies, data-type codes and text forms.
#include "model/structs/cell_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "model/sync/slab.hpp"

namespace vellox {

// Blobs of up to 64 bytes (texts of up to 56) come from the block
// allocator: no allocator header, and neighbours in memory when a sheet is
// filled in order.
class TextBlob {
public:
    // Allocates the header and the text bytes as one block, with the text directly after the
    // header. The size passed to the allocator is the header plus the length, and destroy must
    // recompute exactly that size.
    static TextBlob* make(std::string_view t) {
        void* mem = slab_allocate(sizeof(TextBlob) + t.size());
        auto* b = new (mem) TextBlob;
        b->size_ = t.size();
        std::memcpy(b->data(), t.data(), t.size());
        return b;
    }
    // Frees the same size that make passed to the allocator, so size_ must still hold the length
    // given to make.
    static void destroy(TextBlob* b) noexcept { slab_free(b, sizeof(TextBlob) + b->size_); }
    std::string_view view() const noexcept { return {data(), size_}; }

private:
    // The text bytes begin just past the object, inside the same allocation.
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::size_t size_ = 0;
};

namespace {
// Gregorian rule, for example 1900 is not a leap year (divisible by 100 but not by 400) while 2000
// is; C++ remainder keeps this right for negative years too, since -4 % 4 is 0.
bool leap_year(int32_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

bool DateTime::valid() const noexcept {
    static constexpr uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table, so a month of 0 or 13 never reads outside
    // it.
    if (month < 1 || month > 12 || day < 1) return false;
    unsigned max_day = days[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
    // Seconds stop at 59; a leap second is carried by a nanosecond count from 1000000000 up to
    // 1999999999. For example, February 29 of 1900 fails because max_day is 28.
    return day <= max_day && hour < 24 && minute < 60 && second < 60 && nanosecond < 2000000000u;
}

CellValue CellValue::text(std::string_view t) {
    CellValue v;
    // Texts of up to eight bytes go inline. The tag packs kind 1, the inline flag 0x08 and the
    // length shifted left by four, so "abc" gives 1 | 0x08 | 0x30 = 0x39. A length of 8 still fits
    // in the high four bits.
    if (t.size() <= sizeof v.u_.chars) {
        std::memcpy(v.u_.chars, t.data(), t.size());
        v.tag_ = static_cast<uint8_t>(static_cast<uint8_t>(ValueKind::Text) | kInline | (t.size() << 4));
    } else {
        v.u_.text = TextBlob::make(t);
        // An out-of-line text's tag is the bare kind, which is exactly what owns_memory tests for.
        v.tag_ = static_cast<uint8_t>(ValueKind::Text);
    }
    return v;
}
CellValue CellValue::number(double d) noexcept {
    CellValue v;
    v.u_.number = d;
    v.tag_ = static_cast<uint8_t>(ValueKind::Number);
    return v;
}
CellValue CellValue::integer(int32_t i) noexcept {
    CellValue v;
    v.u_.integer = i;
    v.tag_ = static_cast<uint8_t>(ValueKind::Integer);
    return v;
}
CellValue CellValue::boolean(bool b) noexcept {
    CellValue v;
    v.u_.boolean = b;
    v.tag_ = static_cast<uint8_t>(ValueKind::Bool);
    return v;
}
CellValue CellValue::date_time(const DateTime& dt) {
    CellValue v;
    // The date lives on the heap, and release_memory deletes it.
    v.u_.date_time = new DateTime(dt);
    v.tag_ = static_cast<uint8_t>(ValueKind::DateTime);
    return v;
}

void CellValue::release_memory() noexcept {
    // Reached only through release after owns_memory held, so a Text here is always an out-of-line
    // blob and any other kind is a DateTime.
    if (kind() == ValueKind::Text) TextBlob::destroy(u_.text);
    else delete u_.date_time;
}

CellValue CellValue::clone() const {
    // The owning kinds are copied deeply through their factories. All other values, inline texts
    // included, are copied as union bits plus tag.
    if ((kind() == ValueKind::Text && !inline_text()) || kind() == ValueKind::DateTime)
        return kind() == ValueKind::Text ? text(as_text()) : date_time(as_date_time());
    CellValue v;
    v.u_ = u_;
    v.tag_ = tag_;
    return v;
}

std::string_view CellValue::as_text() const noexcept {
    // An inline text's length comes from the high four bits of the tag.
    if (inline_text()) return {u_.chars, static_cast<std::size_t>(tag_ >> 4)};
    return u_.text->view();
}

std::string CellValue::to_text() const {
    std::string s;
    append_text(s);
    return s;
}

void CellValue::append_text(std::string& out) const {
    switch (kind()) {
        case ValueKind::Empty: break;
        case ValueKind::Text: out += as_text(); break;
        case ValueKind::Number: append_number_text(out, u_.number); break;
        case ValueKind::Integer: {
            // Sixteen bytes hold any int32, whose longest form "-2147483648" is 11 characters.
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, u_.integer);
            out.append(buf, r.ptr);
            break;
        }
        case ValueKind::Bool: out += u_.boolean ? "true" : "false"; break;
        case ValueKind::DateTime: append_date_time(out, *u_.date_time, ' '); break;
    }
}

DataType data_type_of(ValueKind k) noexcept {
    switch (k) {
        case ValueKind::Number:
        case ValueKind::Integer: return DataType::N;
        case ValueKind::Bool: return DataType::B;
        case ValueKind::DateTime: return DataType::D;
        // Empty and Text both fall to the default and map to "s".
        default: return DataType::S;
    }
}

std::string_view data_type_code(DataType t) noexcept {
    switch (t) {
        case DataType::S: return "s";
        case DataType::N: return "n";
        case DataType::B: return "b";
        case DataType::D: return "d";
        case DataType::F: return "f";
        case DataType::Other: break;
    }
    // Other has no code and gives "".
    return "";
}

// Matching is exact and case-sensitive, so "S" gives Other.
DataType data_type_from_code(std::string_view c) noexcept {
    if (c == "s") return DataType::S;
    if (c == "n") return DataType::N;
    if (c == "b") return DataType::B;
    if (c == "d") return DataType::D;
    if (c == "f") return DataType::F;
    return DataType::Other;
}

ShortestDigits shortest_digits(double v) noexcept {
    ShortestDigits d;
    char buf[64];
    // Scientific form of the shortest round-trip representation: d[.ddd]e±x
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    // Finds the exponent marker. The digits before it, minus the point, are the significand; for
    // example 1234.5 gives "1.2345e+03", so digits are "12345".
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(r.ptr - p)));
    for (const char* q = p; q < e; ++q)
        if (*q != '.') d.digits[d.count++] = *q;
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    int exp = 0;
    // from_chars does not accept a leading '+', so it is skipped. An exponent of 3 gives point 4,
    // meaning 0.12345 x 10^4.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp);
    d.point = exp + 1;
    return d;
}

// Most numbers in spreadsheets are whole or have one or two decimals. Below
// 2^40 the spacing of doubles is finer than 0.01, so at most one decimal of
// k <= 2 fraction digits rounds to v; when c / 10^k (a correctly rounded
// division of exact values) gives v back, that decimal is the shortest
// round-trip text, and no shorter k had one. Writes the text and returns
// true, or returns false for the general algorithm to take over.
char* write_short_decimal(char* p, double v) noexcept {
    constexpr double kLimit = 1099511627776.0;  // 2^40
    // The negated comparison also rejects NaN, because every comparison with NaN is false.
    if (!(v > -kLimit && v < kLimit) || v == 0) return nullptr;
    static constexpr double kScale[] = {1.0, 10.0, 100.0};
    for (int k = 0; k <= 2; ++k) {
        // For example, v = 2.5 fails at k = 0, since nearbyint rounds to 2 and 2 / 1 is not 2.5.
        // It succeeds at k = 1: c is 25, unit is 10, and the text is "2" "." "5".
        double c = std::nearbyint(v * kScale[k]);
        if (c / kScale[k] != v) continue;
        auto m = static_cast<int64_t>(c);
        uint64_t a = static_cast<uint64_t>(m < 0 ? -m : m);
        if (m < 0) *p++ = '-';
        uint64_t unit = k == 0 ? 1 : k == 1 ? 10 : 100;
        p = std::to_chars(p, p + 24, a / unit).ptr;
        if (k > 0) {
            *p++ = '.';
            auto frac = static_cast<unsigned>(a % unit);
            // With two fraction digits the second is dropped when zero. Such values normally match
            // at k = 1 first; 3.05 gives frac 5 and writes "05".
            if (k == 2) {
                *p++ = static_cast<char>('0' + frac / 10);
                if (frac % 10) *p++ = static_cast<char>('0' + frac % 10);
            } else {
                *p++ = static_cast<char>('0' + frac);
            }
        }
        return p;
    }
    return nullptr;
}

bool append_short_decimal(std::string& out, double v) {
    // Thirty-two bytes is the room write_short_decimal requires.
    char buf[32];
    char* end = write_short_decimal(buf, v);
    if (!end) return false;
    out.append(buf, end);
    return true;
}

void append_number_text(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    if (append_short_decimal(out, v)) return;
    ShortestDigits d = shortest_digits(v);
    if (d.negative) out += '-';
    // Point of zero or below means leading zeros after "0.". For example, 0.00123 has digits "123"
    // and point -2, which gives "0.00123".
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out.append(d.digits, static_cast<std::size_t>(d.count));
    } else if (d.point >= d.count) {
        out.append(d.digits, static_cast<std::size_t>(d.count));
        out.append(static_cast<std::size_t>(d.point - d.count), '0');
    } else {
        out.append(d.digits, static_cast<std::size_t>(d.point));
        out += '.';
        out.append(d.digits + d.point, static_cast<std::size_t>(d.count - d.point));
    }
}

namespace {
void append_padded(std::string& out, uint64_t v, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    int n = static_cast<int>(r.ptr - buf);
    // Pads to width but never truncates, so a longer number is written in full.
    if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
    out.append(buf, r.ptr);
}
}  // namespace

void append_date_time(std::string& out, const DateTime& v, char separator) {
    // Widened to 64 bits so that negating the lowest int32 year cannot overflow.
    int64_t year = v.year;
    if (year >= 0 && year <= 9999) {
        append_padded(out, static_cast<uint64_t>(year), 4);
    } else {
        // Years outside 0 to 9999 carry a sign and at least four digits, so -44 gives "-0044" and
        // 12345 gives "+12345".
        out += year < 0 ? '-' : '+';
        append_padded(out, static_cast<uint64_t>(year < 0 ? -year : year), 4);
    }
    out += '-';
    append_padded(out, v.month, 2);
    out += '-';
    append_padded(out, v.day, 2);
    out += separator;
    append_padded(out, v.hour, 2);
    out += ':';
    append_padded(out, v.minute, 2);
    out += ':';
    uint32_t ns = v.nanosecond;
    unsigned second = v.second;
    // A leap-second encoding is shown as second 60, with the extra billion taken off the fraction.
    if (ns >= 1000000000u) {
        second = 60;
        ns -= 1000000000u;
    }
    append_padded(out, second, 2);
    if (ns == 0) return;
    out += '.';
    // The fraction uses the fewest of 3, 6 or 9 digits that is exact. For example, 500000000 gives
    // ".500", 1000 gives ".000001", and 1500 gives ".000001500".
    if (ns % 1000000 == 0) append_padded(out, ns / 1000000, 3);
    else if (ns % 1000 == 0) append_padded(out, ns / 1000, 6);
    else append_padded(out, ns, 9);
}

}  // namespace vellox
