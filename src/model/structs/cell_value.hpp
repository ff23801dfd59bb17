// The value of a cell: a small tagged union of six kinds, with its
// data-type code, its parse from text and its text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox {

// The order is fixed: code that switches on kinds relies on it.
enum class ValueKind : uint8_t { Empty = 0, Text = 1, Number = 2, Integer = 3, Bool = 4, DateTime = 5 };

// Calendar date (proleptic Gregorian) and time of day, no time zone.
// A leap second is a nanosecond count of 1000000000 or more.
struct DateTime {
    int32_t year = 1970;
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;

    // True when the fields form a real date and time of day.
    bool valid() const noexcept;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Text payload: length-prefixed, immutable, one allocation.
class TextBlob;

class CellRecord;

// Texts of up to eight bytes are kept inside the value itself; longer ones
// in one allocation of their own.
class CellValue {
public:
    CellValue() noexcept : tag_(0) { u_.integer = 0; }
    static CellValue text(std::string_view t);
    static CellValue number(double v) noexcept;
    static CellValue integer(int32_t v) noexcept;
    static CellValue boolean(bool v) noexcept;
    static CellValue date_time(const DateTime& v);

    CellValue(CellValue&& o) noexcept : u_(o.u_), tag_(o.tag_) { o.tag_ = 0; }
    CellValue& operator=(CellValue&& o) noexcept {
        if (this != &o) {
            release();
            u_ = o.u_;
            tag_ = o.tag_;
            o.tag_ = 0;
        }
        return *this;
    }
    CellValue(const CellValue&) = delete;
    CellValue& operator=(const CellValue&) = delete;
    ~CellValue() { release(); }

    CellValue clone() const;

    ValueKind kind() const noexcept { return static_cast<ValueKind>(tag_ & kKindMask); }
    std::string_view as_text() const noexcept;  // Text only
    double as_number() const noexcept { return u_.number; }
    int32_t as_integer() const noexcept { return u_.integer; }
    bool as_bool() const noexcept { return u_.boolean; }
    const DateTime& as_date_time() const noexcept { return *u_.date_time; }

    // The text form: "" for Empty, shortest digits for numbers, "true"/"false",
    // "YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff]".
    std::string to_text() const;
    // Appends the text form; Text values can be read in place instead.
    void append_text(std::string& out) const;

private:
    friend class CellRecord;
    // The value slot of a cell record may instead hold a pointer to a block
    // the record owns (kind 7, never seen outside the record); releasing the
    // slot leaves the block alone.
    static constexpr uint8_t kBoxed = 7;
    static CellValue boxed(void* p) noexcept {
        CellValue v;
        v.u_.box = p;
        v.tag_ = kBoxed;
        return v;
    }
    bool is_boxed() const noexcept { return tag_ == kBoxed; }
    void* box() const noexcept { return u_.box; }

    // tag: the kind in the low three bits, the inline-text flag, and the
    // length of an inline text in the high four bits
    static constexpr uint8_t kKindMask = 0x07;
    static constexpr uint8_t kInline = 0x08;
    bool inline_text() const noexcept { return tag_ & kInline; }
    // Only a text kept out of line and a date own memory.
    bool owns_memory() const noexcept {
        return tag_ == static_cast<uint8_t>(ValueKind::Text) || tag_ == static_cast<uint8_t>(ValueKind::DateTime);
    }
    void release() noexcept {
        if (owns_memory()) release_memory();
        tag_ = 0;
    }
    void release_memory() noexcept;
    union Payload {
        double number;
        int32_t integer;
        bool boolean;
        TextBlob* text;
        DateTime* date_time;
        void* box;
        char chars[8];
    } u_;
    uint8_t tag_;
};

// The data-type code kept beside a value: "s", "n", "b", "d", "f", or a code
// read from foreign data that is none of those (kept out of line).
enum class DataType : uint8_t { S, N, B, D, F, Other };

DataType data_type_of(ValueKind k) noexcept;
std::string_view data_type_code(DataType t) noexcept;  // "" for Other
DataType data_type_from_code(std::string_view code) noexcept;

// The parse of text into a value: Empty, TRUE/FALSE under full Unicode
// upper-casing, 32-bit integers, decimal floats, "%Y-%m-%d %H:%M:%S", Text.
CellValue parse_value(std::string_view text);

// Parses "YYYY-MM-DD HH:MM:SS" (month to second may have one or two digits).
bool parse_date_time(std::string_view text, DateTime& out) noexcept;

// Shortest round-trip decimal digits of a finite, non-zero double, and the
// decimal exponent p such that the value is 0.DIGITS x 10^p.
struct ShortestDigits {
    char digits[32];
    int count = 0;
    int point = 0;
    bool negative = false;
};
ShortestDigits shortest_digits(double v) noexcept;

// Text form of a double: never an exponent; "NaN", "inf", "-inf", "-0".
void append_number_text(std::string& out, double v);
// The same text for finite, non-zero doubles below 2^40 with at most two
// decimals; false (and nothing written) for any other double.
bool append_short_decimal(std::string& out, double v);
// The same written at `p` (room for 32 bytes): the end of the text, or null
// (and nothing written) for any other double.
char* write_short_decimal(char* p, double v) noexcept;
// Date and time with the given separator between date and time.
void append_date_time(std::string& out, const DateTime& v, char separator);

}  // namespace vellox
