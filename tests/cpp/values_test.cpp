// The parse of text into values and the text forms of values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "model/structs/cell_value.hpp"
#include "model/structs/document.hpp"
#include "model/structs/loose.hpp"
#include "param_names.hpp"

using namespace vellox;

// One input for parse_value, the kind it must yield, and the text that to_text gives back for it.
struct ParseCase {
    const char* text;
    ValueKind kind;
    const char* text_form;
};

// the case as gtest shows it in a failure: its text, not its bytes
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, KindAndTextForm) {
    const ParseCase& c = GetParam();
    CellValue v = parse_value(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.to_text(), c.text_form) << c.text;
}

// Names come from index and text: case 0 becomes "0_empty", case 10 becomes "10_2147483648".
// 2147483648 is one past the int32 maximum, so it becomes Number, while -2147483648 stays Integer.
// Leading spaces, commas, underscores, hex and a lone sign or exponent all give Text. Numbers
// never print an exponent: 1e21 prints every digit, 1e400 overflows to inf, and -1e-400 underflows
// to -0. A date-time needs both parts and a space between them. 2023 has no February 29 and 24:00
// is out of range, so both stay Text. Single-digit fields are padded.
INSTANTIATE_TEST_SUITE_P(
    Values, Parse,
    ::testing::Values(ParseCase{"", ValueKind::Empty, ""}, ParseCase{"TRUE", ValueKind::Bool, "true"},
                      ParseCase{"tRuE", ValueKind::Bool, "true"},
                      ParseCase{"fal\xC5\xBF"
                                "e",
                                ValueKind::Bool, "false"},
                      ParseCase{" true", ValueKind::Text, " true"}, ParseCase{"1", ValueKind::Integer, "1"},
                      ParseCase{"+7", ValueKind::Integer, "7"}, ParseCase{"-0", ValueKind::Integer, "0"},
                      ParseCase{"007", ValueKind::Integer, "7"},
                      ParseCase{"-2147483648", ValueKind::Integer, "-2147483648"},
                      ParseCase{"2147483648", ValueKind::Number, "2147483648"},
                      ParseCase{"1.0", ValueKind::Number, "1"}, ParseCase{"1e3", ValueKind::Number, "1000"},
                      ParseCase{".5", ValueKind::Number, "0.5"}, ParseCase{"5.", ValueKind::Number, "5"},
                      ParseCase{"-2.5E-3", ValueKind::Number, "-0.0025"}, ParseCase{"+1.5", ValueKind::Number, "1.5"},
                      ParseCase{"nan", ValueKind::Number, "NaN"}, ParseCase{"-Infinity", ValueKind::Number, "-inf"},
                      ParseCase{"1e400", ValueKind::Number, "inf"}, ParseCase{"-1e-400", ValueKind::Number, "-0"},
                      ParseCase{"1e21", ValueKind::Number, "1000000000000000000000"},
                      ParseCase{"1e-7", ValueKind::Number, "0.0000001"}, ParseCase{"1,5", ValueKind::Text, "1,5"},
                      ParseCase{" 1", ValueKind::Text, " 1"}, ParseCase{"1_000", ValueKind::Text, "1_000"},
                      ParseCase{"0x10", ValueKind::Text, "0x10"}, ParseCase{"+", ValueKind::Text, "+"},
                      ParseCase{"1e", ValueKind::Text, "1e"}, ParseCase{"nan(1)", ValueKind::Text, "nan(1)"},
                      ParseCase{"2024-02-29 23:59:59", ValueKind::DateTime, "2024-02-29 23:59:59"},
                      ParseCase{"2024-1-2 3:04:05", ValueKind::DateTime, "2024-01-02 03:04:05"},
                      ParseCase{"2023-02-29 00:00:00", ValueKind::Text, "2023-02-29 00:00:00"},
                      ParseCase{"2024-01-01 24:00:00", ValueKind::Text, "2024-01-01 24:00:00"},
                      ParseCase{"2024-01-01", ValueKind::Text, "2024-01-01"},
                      ParseCase{"2024-01-01T10:00:00", ValueKind::Text, "2024-01-01T10:00:00"},
                      ParseCase{"yes", ValueKind::Text, "yes"}),
    cases::Names<&ParseCase::text>());

TEST(TextForm, DateTimeFractions) {
    // 120000000 ns prints as ".120": the fraction is cut to 3, 6 or 9 digits, whichever first
    // holds it exactly. 123456000 needs 6 and 1 needs 9.
    DateTime dt{2024, 1, 2, 3, 4, 5, 120000000};
    EXPECT_EQ(CellValue::date_time(dt).to_text(), "2024-01-02 03:04:05.120");
    dt.nanosecond = 123456000;
    EXPECT_EQ(CellValue::date_time(dt).to_text(), "2024-01-02 03:04:05.123456");
    dt.nanosecond = 1;
    EXPECT_EQ(CellValue::date_time(dt).to_text(), "2024-01-02 03:04:05.000000001");
    // A full second of nanoseconds prints as second 60. A five-digit year takes a leading '+'.
    dt.nanosecond = 1000000000;  // a leap second
    EXPECT_EQ(CellValue::date_time(dt).to_text(), "2024-01-02 03:04:60");
    dt = DateTime{10000, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(CellValue::date_time(dt).to_text(), "+10000-01-01 00:00:00");
}

TEST(TextForm, NumbersRoundTrip) {
    // The cases include the smallest subnormal and the largest finite double. Each prints without
    // 'e', and strtod must give back the identical value.
    for (double v : {0.1, 1.0 / 3, 123456789.125, 5e-324, 1.7976931348623157e308, -2.5e-10}) {
        std::string t = CellValue::number(v).to_text();
        EXPECT_EQ(t.find('e'), std::string::npos) << t;
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
}

// Whole values keep ".0" up to 1e15, and 1e16 switches to an exponent. Small values stay
// positional down to 1e-5, and 1e-6 switches. Exponents carry no '+' or padding. -0.0 keeps its
// sign. 123456789012345678.0 needs 17 significant digits.
TEST(JsonFloat, LayoutRules) {
    auto f = [](double v) {
        std::string s;
        append_json_float(s, v);
        return s;
    };
    EXPECT_EQ(f(20.0), "20.0");
    EXPECT_EQ(f(1e15), "1000000000000000.0");
    EXPECT_EQ(f(1e16), "1e16");
    EXPECT_EQ(f(12.34), "12.34");
    EXPECT_EQ(f(22.5), "22.5");
    EXPECT_EQ(f(0.001234), "0.001234");
    EXPECT_EQ(f(1e-5), "0.00001");
    EXPECT_EQ(f(1e-6), "1e-6");
    EXPECT_EQ(f(1.5e-7), "1.5e-7");
    EXPECT_EQ(f(1.234e33), "1.234e33");
    EXPECT_EQ(f(-0.0), "-0.0");
    EXPECT_EQ(f(0.0), "0.0");
    EXPECT_EQ(f(-3.0), "-3.0");
    EXPECT_EQ(f(123456789012345678.0), "1.2345678901234568e17");
}

TEST(JsonWriter, Escapes) {
    StringOutput buf;
    JsonWriter w(buf);
    w.string("q\"b\\t\t\b\f\n\r\x01\x1f\x7f/\xC3\xA9");
    EXPECT_FALSE(w.ascii());
    EXPECT_EQ(buf.take(), "\"q\\\"b\\\\t\\t\\b\\f\\n\\r\\u0001\\u001f\x7f/\xC3\xA9\"");
}

TEST(Loose, Conversions) {
    LooseList items;
    items.push_back(LooseValue{int64_t{1}});
    items.push_back(LooseValue{std::string("a")});
    items.push_back(LooseValue{std::monostate{}});
    items.push_back(LooseValue{true});
    items.push_back(LooseValue{2.5});
    // Items join with ", ", and the empty variant prints as nothing between two commas.
    EXPECT_EQ(LooseValue{items}.to_text(), "[1, a, , true, 2.5]");
    // Text and doubles out of range give 0: "-1", "4294967296", -2.0 and NaN. 3.9 truncates to 3,
    // and 1e20 clamps to the maximum. An int64 of -1 wraps instead, to 4294967295 or 65535.
    EXPECT_EQ(LooseValue{std::string("12")}.to_u32(), 12u);
    EXPECT_EQ(LooseValue{std::string("+7")}.to_u32(), 7u);
    EXPECT_EQ(LooseValue{std::string("-1")}.to_u32(), 0u);
    EXPECT_EQ(LooseValue{std::string("4294967296")}.to_u32(), 0u);
    EXPECT_EQ(LooseValue{3.9}.to_u32(), 3u);
    EXPECT_EQ(LooseValue{-2.0}.to_u32(), 0u);
    EXPECT_EQ(LooseValue{std::numeric_limits<double>::quiet_NaN()}.to_u32(), 0u);
    EXPECT_EQ(LooseValue{1e20}.to_u32(), 4294967295u);
    EXPECT_EQ(LooseValue{int64_t{-1}}.to_u32(), 4294967295u);
    EXPECT_EQ(LooseValue{int64_t{-1}}.to_u16(), 65535u);
    EXPECT_EQ(LooseValue{std::string("65536")}.to_u16(), 0u);
    EXPECT_EQ(LooseValue{true}.to_u16(), 1u);
}

// The short-decimal path must give exactly the digits of the general one.
TEST(TextForm, ShortDecimalsAgreeWithShortestDigits) {
    // Rebuilds the text from shortest_digits, where point is where the decimal point falls among
    // the digits. For example, digits "1234" with point 2 give "12.34". Digits "5" with point -1
    // give "0.05". Digits "1" with point 3 give "100".
    auto general = [](double v) {
        ShortestDigits d = shortest_digits(v);
        std::string s = d.negative ? "-" : "";
        std::string digits(d.digits, static_cast<std::size_t>(d.count));
        if (d.point <= 0) s += "0." + std::string(static_cast<std::size_t>(-d.point), '0') + digits;
        else if (d.point >= d.count) s += digits + std::string(static_cast<std::size_t>(d.point - d.count), '0');
        else
            s += digits.substr(0, static_cast<std::size_t>(d.point)) + "." +
                 digits.substr(static_cast<std::size_t>(d.point));
        return s;
    };
    // A fixed nonzero seed, so every run checks the same values. A state of 0 would stay 0
    // forever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        // Each call shifts x into itself three times and returns the new state.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<double> values = {0.01, 0.1, 0.5, 1.0, 1.05, 12.34, -0.07, 99.99, 1099511627775.99, 0.3, 2.675};
    for (int i = 0; i < 200000; ++i) {
        // cents lies in [-10^10, 10^10), so dividing by 100 and by 10 gives two- and one-decimal
        // values up to ±10^9 in size.
        int64_t cents = static_cast<int64_t>(next() % 20000000000ull) - 10000000000;
        values.push_back(static_cast<double>(cents) / 100.0);
        values.push_back(static_cast<double>(cents) / 10.0);
        // m / 2^k with m < 10^6 and k < 30: dyadic fractions with long but exact decimals.
        values.push_back(std::ldexp(static_cast<double>(next() % 1000000), -static_cast<int>(next() % 30)));
    }
    for (double v : values) {
        if (v == 0) continue;
        std::string fast;
        // The fast path may decline a value by returning false. Only values it accepts must match.
        if (!append_short_decimal(fast, v)) continue;
        // Over 600000 values; ASSERT stops at the first mismatch.
        ASSERT_EQ(fast, general(v)) << v;
    }
}
