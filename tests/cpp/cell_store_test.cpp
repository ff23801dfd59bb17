// The short ways through the parse and the cell store agree with the long
// ones: plain numbers read as the general float reader reads them, shared
// styles read back as set, and a freed sheet hands its blocks out again in
// ascending order.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/structs/cell.hpp"
#include "model/structs/cell_value.hpp"
#include "model/structs/sheet.hpp"

using namespace vellox;

namespace {

double read_general(const std::string& t) {
    double d = 0;
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    auto r = std::from_chars(first, t.data() + t.size(), d);
    EXPECT_EQ(r.ptr, t.data() + t.size()) << t;
    return d;
}

}  // namespace

// Decimals of up to 15 digits in every split of integer and fraction digits,
// and integers around the nine-digit limit of the short way.
TEST(PlainNumbers, ReadAsTheGeneralReaderReadsThem) {
    std::mt19937_64 rng(12345);
    for (int n = 0; n < 20000; ++n) {
        int digits = 1 + static_cast<int>(rng() % 15);
        std::string t = rng() % 2 ? "-" : "";
        int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1));
        for (int i = 0; i < digits; ++i) {
            if (i == point) t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        if (t.find('.') == std::string::npos) t += ".5";
        CellValue v = parse_value(t);
        ASSERT_EQ(v.kind(), ValueKind::Number) << t;
        EXPECT_EQ(v.as_number(), read_general(t)) << t;
    }
    for (const char* t : {"999999999", "-999999999", "1000000000", "2147483647", "-2147483648", "+000000001"}) {
        CellValue v = parse_value(t);
        ASSERT_EQ(v.kind(), ValueKind::Integer) << t;
        EXPECT_EQ(v.as_integer(), std::stoll(t)) << t;
    }
    CellValue neg_zero = parse_value("-0.0");
    ASSERT_EQ(neg_zero.kind(), ValueKind::Number);
    EXPECT_TRUE(std::signbit(neg_zero.as_number()));
}

struct KindCase {
    const char* text;
    ValueKind kind;
};
class FirstCharacter : public ::testing::TestWithParam<KindCase> {};

// Texts decided by their first character next to ones that only look so.
TEST_P(FirstCharacter, GivesTheKindOfTheGeneralParse) {
    EXPECT_EQ(parse_value(GetParam().text).kind(), GetParam().kind) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Values, FirstCharacter,
                         ::testing::Values(KindCase{"true", ValueKind::Bool}, KindCase{"FALSE", ValueKind::Bool},
                                           KindCase{"truex", ValueKind::Text}, KindCase{"tru\xC3\xA9", ValueKind::Text},
                                           KindCase{"fal\xC5\xBF"
                                                    "e",
                                                    ValueKind::Bool},
                                           KindCase{"inf", ValueKind::Number}, KindCase{"INFINITY", ValueKind::Number},
                                           KindCase{"nan", ValueKind::Number}, KindCase{"item 7", ValueKind::Text},
                                           KindCase{"infinite", ValueKind::Text}, KindCase{"nap", ValueKind::Text},
                                           KindCase{"-inf", ValueKind::Number}, KindCase{".", ValueKind::Text},
                                           KindCase{"1.2.3", ValueKind::Text},
                                           KindCase{"2024-01-02 03:04:05", ValueKind::DateTime},
                                           KindCase{"1e5", ValueKind::Number},
                                           KindCase{"1234567890123456", ValueKind::Number},
                                           KindCase{"12345678901234.56", ValueKind::Number},
                                           KindCase{"a text longer than eight bytes", ValueKind::Text}));

TEST(Styles, SharedAndOwnReadBackAsSet) {
    auto a = make_ref<CellRecord>(Row{1}, Column{1});
    auto b = make_ref<CellRecord>(Row{1}, Column{2});
    a->set_style("0");
    b->set_style("0");
    ASSERT_TRUE(a->style() && *a->style());
    EXPECT_EQ(**a->style(), "0");
    EXPECT_EQ(a->style(), b->style());  // one shared copy
    std::string long_style(100, 's');
    a->set_style(long_style);
    EXPECT_EQ(**a->style(), long_style);
    a->set_style("");
    EXPECT_EQ(**a->style(), "");
    a->set_formula("=1");
    EXPECT_EQ(**a->style(), "");
    EXPECT_EQ(a->data_type_code(), "f");
    a->assign(CellValue::integer(3));
    EXPECT_EQ(a->data_type_code(), "n");
    EXPECT_EQ(**a->style(), "");
    // more distinct styles than there are shared codes
    std::vector<CellRef> many;
    for (int i = 0; i < 100; ++i) {
        many.push_back(make_ref<CellRecord>(Row{2}, static_cast<Column>(i)));
        many.back()->set_style("style " + std::to_string(i));
        many.back()->set_foreign(CellValue(), "zz", std::nullopt, std::nullopt);
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(**many[i]->style(), "style " + std::to_string(i));
        EXPECT_EQ(many[i]->data_type_code(), "zz");
    }
}

#if !defined(VELLOX_PLAIN_ALLOC)
// After a sheet filled in row-major order is freed, the next one filled
// the same way gets its records in ascending addresses again.
TEST(FreedSheet, HandsItsRecordsOutInAscendingOrder) {
    auto fill = [](SheetRecord& s) {
        std::vector<CellRef> got;
        for (Row r = 1; r <= 400; ++r)
            for (Column c = 1; c <= 10; ++c) got.push_back(s.cell({r, c}, CellValue::integer(1)));
        return got;
    };
    {
        auto first = make_ref<SheetRecord>("a", "visible");
        fill(*first);
    }
    auto second = make_ref<SheetRecord>("b", "visible");
    std::vector<CellRef> cells = fill(*second);
    std::size_t descending = 0;
    for (std::size_t i = 1; i < cells.size(); ++i)
        if (cells[i].get() < cells[i - 1].get()) ++descending;
    EXPECT_LT(descending, cells.size() / 100);
}
#endif
