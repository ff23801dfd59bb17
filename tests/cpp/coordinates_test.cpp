// Column letters, letter coordinates, the A1 parse and white-space trimming.
#include <gtest/gtest.h>

#include "model/utils/a1.hpp"
#include "model/utils/text.hpp"

using namespace vellox;

// Bijective base 26: no letter stands for zero, so 26 is Z and 27 is AA. 16384 gives XFD, since 24
// × 676 + 6 × 26 + 4 = 16224 + 156 + 4. Column 0 gives the empty string.
TEST(ColumnLetters, BijectiveBase26) {
    std::pair<Column, const char*> cases[] = {{0, ""},        {1, "A"},       {26, "Z"},       {27, "AA"},
                                              {52, "AZ"},     {53, "BA"},     {702, "ZZ"},     {703, "AAA"},
                                              {16384, "XFD"}, {18278, "ZZZ"}, {18279, "AAAA"}, {65535, "CRXO"}};
    for (auto [n, letters] : cases) EXPECT_EQ(column_letters(n), letters) << n;
    EXPECT_EQ(letter_coordinate(1048576, 16384), "XFD1048576");
    // Column 0 adds no letters, so only the row remains. Row 0 is written out rather than refused.
    EXPECT_EQ(letter_coordinate(5, 0), "5");
    EXPECT_EQ(letter_coordinate(0, 1), "A0");
}

// A range yields its first reference. Rows run up to 4294967295 and the next number is refused, so
// the row must fit in 32 unsigned bits. Four letters, a leading space, a sign or a doubled dollar
// sign fail.
TEST(ParseA1, References) {
    struct Case {
        const char* ref;
        bool ok;
        Row row;
        Column col;
    } cases[] = {
        {"A1", true, 1, 1},
        {"a1", true, 1, 1},
        {"$A$1", true, 1, 1},
        {"A$1", true, 1, 1},
        {"$A1", true, 1, 1},
        {"A1:B2", true, 1, 1},
        {"ZZZ1", true, 1, 18278},
        {"XFD1048576", true, 1048576, 16384},
        {"A0", true, 0, 1},
        {"A007", true, 7, 1},
        {"\xC3\x9F"
         "1",
         true, 1, 513},
        {"A4294967295", true, 4294967295u, 1},
        {"", false, 0, 0},
        {"1", false, 0, 0},
        {"A", false, 0, 0},
        {"AAAA1", false, 0, 0},
        {" A1", false, 0, 0},
        {"-A1", false, 0, 0},
        {"A99999999999", false, 0, 0},
        {"A4294967296", false, 0, 0},
        {"$$A1", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto got = parse_a1(c.ref);
        // ASSERT rather than EXPECT: when a parse that should succeed returns nothing, the test
        // must stop before got is dereferenced.
        ASSERT_EQ(got.has_value(), c.ok) << c.ref;
        if (c.ok) {
            EXPECT_EQ(got->row, c.row) << c.ref;
            EXPECT_EQ(got->column, c.col) << c.ref;
        }
    }
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("  Total \t"), "Total");
    EXPECT_EQ(trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");           // U+00A0, U+3000
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");       // U+200B is not white space
    EXPECT_EQ(trim_white_space("\xC2\x85x\xE2\x80\xA9"), "x");           // U+0085, U+2029
    EXPECT_EQ(trim_white_space(" \n "), "");
    EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");
}
