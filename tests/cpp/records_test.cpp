// Cell maps, sheets, deleting bands, the worker pool and patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "model/structs/finder/regex.hpp"
#include "model/structs/finder/search.hpp"
#include "model/structs/sheet.hpp"
#include "model/structs/sheet_list.hpp"
#include "model/sync/pool.hpp"

using namespace vellox;

// Each record sits at (r, r % 7), so keys differ in both row and column. (1, 0) is never inserted,
// because row 1 holds column 1.
TEST(CellMap, InsertFindGrowReplace) {
    CellMap map;
    std::vector<CellRef> cells;
    for (Row r = 0; r < 2000; ++r) {
        cells.push_back(make_ref<CellRecord>(r, static_cast<Column>(r % 7)));
        map.insert_new({r, static_cast<Column>(r % 7)}, cells.back().get());
    }
    EXPECT_EQ(map.size(), 2000u);
    for (Row r = 0; r < 2000; ++r) EXPECT_EQ(map.find({r, static_cast<Column>(r % 7)}), cells[r].get());
    EXPECT_EQ(map.find({1, 0}), nullptr);
    auto other = make_ref<CellRecord>(Row{5}, Column{5});
    map.insert_or_replace({5, 5}, other.get());
    EXPECT_EQ(map.find({5, 5}), other.get());
    // Record 5 was inserted at (5, 5 % 7 = 5), the key that insert_or_replace overwrote. Only the
    // vector still holds it.
    EXPECT_EQ(cells[5]->use_count(), 1u);  // the map let go of the replaced record
    CellMap copy = map.clone_shared();
    EXPECT_EQ(copy.size(), map.size());
    // Three holders: the vector, the map and its clone. clone_shared shares each record rather
    // than copying it.
    EXPECT_EQ(cells[7]->use_count(), 3u);
}

TEST(Sheet, DeleteRowsMovesAndDrops) {
    SheetRecord sheet("S", "visible");
    std::vector<CellRef> cells;
    for (Row r = 1; r <= 6; ++r) cells.push_back(sheet.cell({r, 1}, CellValue::integer(static_cast<int32_t>(r))));
    // Rows 3 and 4 go, so rows 5 and 6 become 3 and 4. The value 5 now sits at row 3.
    sheet.delete_rows(3, 2);
    EXPECT_EQ(sheet.max_row(), 4u);
    EXPECT_EQ(sheet.value_text({3, 1}), "5");
    EXPECT_EQ(cells[4]->row(), 3u);   // moved
    EXPECT_EQ(cells[2]->row(), 3u);   // deleted, keeps its old row
    EXPECT_EQ(sheet.find_cell({3, 1}).get(), cells[4].get());
    // 2 + 4294967295 exceeds a 32-bit row. The call must clamp at the last row, leaving only row
    // 1.
    sheet.delete_rows(2, 4294967295u);  // reaches the top of the range without wrapping
    EXPECT_EQ(sheet.cell_count(), 1u);
}

TEST(Sheet, CopySharesRecordsAndRenamesByCount) {
    SheetList list;
    SheetRef a = list.add_sheet("A", "visible");
    a->cell({1, 1}, CellValue::text("x"));
    a->set_row_height(1, 30);
    // The copy is named from the list's size after the add, giving "Sheet 2". Its cells are the
    // same records, but its row heights are its own.
    SheetRef copy = list.copy_sheet(*a);
    EXPECT_EQ(copy->name(), "Sheet 2");
    EXPECT_EQ(copy->find_cell({1, 1}).get(), a->find_cell({1, 1}).get());
    copy->set_row_height(1, 40);
    EXPECT_EQ(a->row_height(1), 30);
}

TEST(Pool, FirstMatchIsLowestAndListsKeepOrder) {
    ListSet set;
    for (Row r = 0; r < 100000; ++r) set.push_back(ListEntry{{r, 1}, make_ref<CellRecord>(r, Column{1})});
    // Rows equal indexes, so the lowest matching index equals the target, across the whole
    // parallel range.
    for (Row target : {0u, 5u, 50000u, 99999u}) {
        auto hit = first_index(set, [&](Coordinate c, const CellRecord&) { return c.row >= target; });
        ASSERT_TRUE(hit);
        EXPECT_EQ(*hit, target);
    }
    auto all = all_matches(set, [](Coordinate c, const CellRecord&) { return c.row % 3 == 0; });
    // Rows 0, 3, …, 99999 give 33334 matches, returned in index order.
    ASSERT_EQ(all.size(), 33334u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->row(), 3 * i);
}

TEST(Pattern, CaseInsensitivePrefixAndErrors) {
    EXPECT_TRUE(Pattern("total", true).search("TOTAL"));
    // The inline (?-i) turns the flag back off for the pattern.
    EXPECT_FALSE(Pattern("(?-i)total", true).search("TOTAL"));
    EXPECT_FALSE(Pattern("total", false).search("TOTAL"));
    try {
        (void)Pattern("a(", true);
        FAIL();
    } catch (const PatternError& e) {
        EXPECT_STREQ(e.what(), "Parsing error at position 6: Opening parenthesis without closing parenthesis");
    }
    try {
        (void)Pattern("(?<=a+)b", true);
        FAIL();
    } catch (const PatternError& e) {
        EXPECT_STREQ(e.what(), "Error compiling regex: Look-behind assertion without constant size");
    }
}

TEST(Pattern, CatastrophicBacktrackingCountsAsNoMatch) {
    Pattern p("(a+)+$", true);
    // Nested quantifiers against 5000 'a's and a trailing 'b' must give false, not a hang or a
    // throw. The same object still matches "aaa".
    EXPECT_FALSE(p.search(std::string(5000, 'a') + "b"));
    EXPECT_TRUE(p.search("aaa"));
}
