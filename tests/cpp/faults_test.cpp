// Fault injection: every mutating operation of the records is run with its
// first, second, third... allocation failing until it gets through; each
// failed run must leave the records exactly as they were. Threads that fail
// to start leave a pool that works with the threads it has.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/structs/finder/finder.hpp"
#include "model/structs/sheet.hpp"
#include "model/structs/sheet_list.hpp"
#include "model/sync/fault.hpp"
#include "model/sync/pool.hpp"
#include "param_names.hpp"

// ThreadSanitizer's runtime defines the global operator new itself, linked
// statically: there the allocation faults reach only the records' own
// allocator, and the tests that need every allocation are skipped (the
// AddressSanitizer run has them).
#if defined(__SANITIZE_THREAD__)
#define VELLOX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC marks a ThreadSanitizer build with __SANITIZE_THREAD__ and Clang reports it through
// __has_feature, so both branches set the same flag that the tests below check.
#define VELLOX_TSAN 1
#endif
#endif

#if !defined(VELLOX_TSAN)
// Every allocation of this program passes the fault-injection site; every
// form of operator new is replaced, so that every delete matches. (Not
// inlined: GCC would then see free() meet a pointer from operator new.)
namespace {
// The fault site is consulted before any memory is taken. A size of zero becomes one because
// malloc(0) may return null, which would be read as a failure. aligned_alloc gets the size rounded
// up to a multiple of the alignment: n = 10 with align = 64 gives (10 + 63) / 64 * 64 = 64.
// Alignments no larger than max_align_t go to malloc, which already aligns that far.
void* counted_allocation(std::size_t n, std::size_t align = 0) {
    vellox::fault::on_allocation();
    n = n ? n : 1;
    void* p =
        align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace
[[gnu::noinline]] void* operator new(std::size_t n) { return counted_allocation(n); }
[[gnu::noinline]] void* operator new[](std::size_t n) { return counted_allocation(n); }
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
    return counted_allocation(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_allocation(n, static_cast<std::size_t>(a));
}
// The nothrow forms turn any exception from the allocation, injected or real, into a null result.
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_allocation(n);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_allocation(n);
    } catch (...) {
        return nullptr;
    }
}
// malloc and aligned_alloc are both released by free, so every delete form, sized or aligned,
// ignores its extra arguments and calls std::free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

using namespace vellox;

namespace {

// An absent pointer or empty optional prints "-", and a present value prints in quotes, so an
// empty string reads differently from no value.
std::string text_of(const std::optional<std::string>* o) { return o && *o ? "'" + **o + "'" : "-"; }

// Everything a record holds, in a fixed order; the row-major index is read
// as well, so that a stale one shows.
using RecordId = std::function<std::string(const CellRecord*)>;

// The sheet's read lock is held for the whole dump, so the text is one state of the sheet; each
// cell's own lock is taken in turn while it is printed.
std::string fingerprint(const SheetRecord& s, const RecordId& id) {
    std::ostringstream out;
    ReadGuard g(s.lock);
    out << "sheet " << s.name_locked() << " " << s.state_locked() << " " << s.default_height() << " "
        << s.default_width() << "\n";
    OrderedCells cells = s.ordered_locked();
    // The ordered cell count is printed next to the map's size, so a cell that is in one and not
    // the other shows as a difference.
    out << "cells " << cells.size() << " of " << s.cells_locked().size() << "\n";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& slot = cells[i];
        const CellRecord& c = *slot.record();
        ReadGuard cg(c.lock);
        // The reference count is part of the text, so a reference that a failed operation took or
        // dropped changes the fingerprint.
        out << slot.row << "," << slot.column << " @" << id(&c) << " " << c.row() << "," << c.column() << " "
            << c.data_type_code() << " " << c.value().to_text() << " " << text_of(c.formula()) << " "
            << text_of(c.style()) << " " << text_of(c.hidden_value()) << " refs " << c.use_count() << "\n";
    }
    std::vector<std::string> dims;
    for (const auto& [k, d] : s.rows_locked())
        dims.push_back("row " + std::to_string(d.row_num) + " " + std::to_string(d.height) + " " +
                       std::to_string(d.hidden));
    for (const auto& [k, d] : s.columns_locked())
        dims.push_back("col " + std::to_string(d.col_num) + " " + std::to_string(d.width) + " " +
                       std::to_string(d.hidden));
    // Sorted so that the text does not depend on the order in which the row and column containers
    // are walked.
    std::sort(dims.begin(), dims.end());
    for (const auto& d : dims) out << d << "\n";
    for (const auto& m : s.merges_locked())
        out << "merge " << m.start_row << " " << m.end_row << " " << m.start_col << " " << m.end_col << "\n";
    for (const auto& c : s.comments_locked()) {
        ReadGuard cg(c->lock);
        out << "comment " << c->row << "," << c->column << " " << c->author << ": " << c->text << "\n";
    }
    return out.str();
}

std::string fingerprint(const SheetList& list, const RecordId& id) {
    std::string out;
    // Sheets follow in snapshot order, so the order of the sheets is part of the state as well.
    for (const SheetRef& s : list.snapshot()) out += fingerprint(*s, id);
    return out;
}

// A workbook with two sheets sharing cell records, layout and comments.
struct World {
    SheetList list;
    SheetRef a, b, small;
    std::vector<CellRef> cells;
    CommentRef comment;

    // Builds the same workbook every time, so that states of separate worlds can be compared. The
    // first 120 entries of cells are sheet A in row-major order, three per row: cells[4] is row 2,
    // column 2, since (2 - 1) * 3 + (2 - 1) = 4. The six cells of G follow, at indexes 120 to 125.
    World() {
        a = list.add_sheet("A", "visible");
        for (Row r = 1; r <= 40; ++r)
            for (Column c = 1; c <= 3; ++c)
                cells.push_back(a->cell({r, c}, CellValue::text("v" + std::to_string(r * 10 + c))));
        {
            WriteGuard g(cells[4]->lock);
            cells[4]->set_formula("=A1");
            cells[4]->set_style("bold");
        }
        a->set_row_height(3, 30);
        a->set_column_hidden(2, true);
        a->add_merge({1, 2, 1, 2});
        comment = make_ref<CommentRecord>(Row{2}, Column{2}, "note", "me");
        a->add_comment(comment);
        b = list.copy_sheet(*a);
        // An extra cell at row 100 makes sheet B differ from A.
        b->cell({100, 1}, CellValue::integer(7));
        // six cells: the seventh makes the map grow
        small = list.add_sheet("G", "visible");
        for (Row r = 1; r <= 6; ++r) cells.push_back(small->cell({r, 1}, std::nullopt));
    }
    std::string state() const {
        // records by their place in `cells`: the same in every world
        auto id = [&](const CellRecord* r) {
            for (std::size_t i = 0; i < cells.size(); ++i)
                if (cells[i].get() == r) return std::to_string(i);
            return std::string("other");
        };
        std::string out = fingerprint(list, id);
        // The row and column of every held cell are added, so a change to a record that a sheet no
        // longer lists still shows.
        for (const CellRef& c : cells) {
            ReadGuard g(c->lock);
            out += std::to_string(c->row()) + "," + std::to_string(c->column()) + " ";
        }
        return out;
    }
};

struct Mutator {
    const char* name;
    std::function<void(World&)> run;
};

const std::vector<Mutator>& mutators() {
    // Built once, so an index means the same mutator when the suite is instantiated and when each
    // test runs. Several strings are longer than the small-string buffer, so that storing them
    // allocates and can fail.
    static const std::vector<Mutator> all = {
        {"add_sheet", [](World& w) { w.list.add_sheet("C", "hidden"); }},
        {"copy_sheet", [](World& w) { w.list.copy_sheet(*w.a); }},
        {"new cell", [](World& w) { w.a->cell({500, 9}, CellValue::text("new")); }},
        {"new cell that grows the map", [](World& w) { w.small->cell({7, 1}, std::nullopt); }},
        {"existing cell", [](World& w) { w.a->cell({1, 1}, CellValue::number(2.5)); }},
        {"set_name", [](World& w) { w.a->set_name("a much longer name than the small-string buffer holds"); }},
        {"set_state", [](World& w) { w.a->set_state("a much longer state than the small-string buffer holds"); }},
        {"set_row_height", [](World& w) { w.a->set_row_height(77, 12); }},
        {"set_row_hidden", [](World& w) { w.a->set_row_hidden(78, true); }},
        {"set_column_width", [](World& w) { w.a->set_column_width(79, 12); }},
        {"set_column_hidden", [](World& w) { w.a->set_column_hidden(80, true); }},
        {"add_merge", [](World& w) { w.a->add_merge({7, 7, 1, 3}); }},
        {"add_comment", [](World& w) { w.a->add_comment(make_ref<CommentRecord>(Row{7}, Column{1}, "t", "x")); }},
        {"delete_rows", [](World& w) { w.a->delete_rows(3, 2); }},
        {"delete_rows shared", [](World& w) { w.b->delete_rows(1, 1); }},
        {"delete_columns", [](World& w) { w.a->delete_columns(1, 1); }},
        {"delete nothing", [](World& w) { w.a->delete_columns(9, 0); }},
        {"set_formula",
         [](World& w) {
             // Each setter on a single record runs under that record's write lock.
             WriteGuard g(w.cells[7]->lock);
             w.cells[7]->set_formula("=SUM(A1:A9)+1234567890123");
         }},
        {"set_style",
         [](World& w) {
             WriteGuard g(w.cells[8]->lock);
             w.cells[8]->set_style("a style name longer than fifteen");
         }},
        {"set_hidden_value",
         [](World& w) {
             WriteGuard g(w.cells[9]->lock);
             w.cells[9]->set_hidden_value("a hidden value longer than fifteen");
         }},
        {"assign",
         [](World& w) {
             WriteGuard g(w.cells[4]->lock);
             w.cells[4]->assign(CellValue::text("a text longer than fifteen bytes"));
         }},
        {"comment text",
         [](World& w) {
             WriteGuard g(w.comment->lock);
             w.comment->text = std::string(40, 'x');
         }},
    };
    return all;
}

// The parameter is an index into mutators().
class FailingAllocation : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FailingAllocation, LeavesTheRecordsAsTheyWere) {
#if defined(VELLOX_TSAN)
    GTEST_SKIP() << "needs the replaced operator new";
#endif
    const Mutator& m = mutators()[GetParam()];
    SCOPED_TRACE(m.name);
    // the same operation on a world that never fails
    World reference;
    m.run(reference);
    const std::string expected_after = reference.state();
    // nth names the allocation that fails. For an operation that allocates three times, runs 1 to
    // 3 throw and must leave the world as it was, and run 4 completes with nothing fired and must
    // match the reference. The bound of 10000 ends an operation that never completes.
    for (long nth = 1;; ++nth) {
        ASSERT_LT(nth, 10000) << "the operation never got through";
        World w;
        // Taken before arming, because state() allocates itself.
        const std::string before = w.state();
        bool failed = false;
        fault::fail_allocation_at(nth);
        try {
            m.run(w);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Read before disarming: if the armed fault is gone, the failure was injected. When the
        // operation still returned normally, it swallowed the failure.
        bool fired = !fault::allocation_armed();
        // Disarmed before state() is taken, since state() allocates and could otherwise throw.
        fault::fail_allocation_at(0);
        if (!failed) {
            ASSERT_FALSE(fired) << "allocation " << nth << " failed and the operation went on";
            EXPECT_EQ(w.state(), expected_after);
            break;
        }
        // Each failed attempt must leave the world exactly as it was before the operation began.
        ASSERT_EQ(w.state(), before) << "allocation " << nth << " failed";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMutator, FailingAllocation, ::testing::Range<std::size_t>(0, mutators().size()),
                         [](const auto& p) { return cases::readable_name(mutators()[p.param].name); });

// The operation must either complete or throw bad_alloc; any other exception escapes and fails the
// test.
TEST(FailingAllocation, FinderBuildAndSearchesThrowCleanly) {
#if defined(VELLOX_TSAN)
    GTEST_SKIP() << "needs the replaced operator new";
#endif
    // building a Finder: the sheets are new, a failure only loses them
    for (long nth = 1;; ++nth) {
        ASSERT_LT(nth, 10000);
        fault::fail_allocation_at(nth);
        bool failed = false;
        try {
            std::vector<SheetRef> sheets;
            for (int i = 0; i < 5; ++i) sheets.push_back(make_ref<SheetRecord>("S" + std::to_string(i), "visible"));
            auto finder = make_ref<FinderRecord>(std::move(sheets));
            auto hits = finder->with_names({"S1", "S3"});
            // Disarmed before the assertion, so that the test framework's own allocations are not
            // made to fail.
            fault::fail_allocation_at(0);
            ASSERT_EQ(hits.size(), 2u);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Also disarmed on the path where bad_alloc was thrown, before the loop decides whether to
        // go on.
        fault::fail_allocation_at(0);
        if (!failed) break;
    }
}

// A sum over many tasks, to see that every task ran exactly once.
void expect_pool_runs_every_task() {
    std::vector<std::atomic<int>> hits(5000);
    // Tasks may run on several threads, so each count is raised atomically.
    parallel_run(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
    // A count of 1 rules out both a skipped task (0) and a task that ran twice (2).
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

TEST(FailingThreadStart, PoolWorksWithTheThreadsThatStarted) {
    (void)pool_width();  // the process's first pool is started unharmed
    // The third thread start fails. The expected width is 3, not 5: the pool keeps the two workers
    // started before the failure and starts no more.
    fault::fail_thread_start_at(3);
    vellox::testing::restart_pool(6);
    fault::fail_thread_start_at(0);
    EXPECT_EQ(pool_width(), 3u);  // the caller and the two workers that started
    expect_pool_runs_every_task();
}

TEST(FailingThreadStart, NoWorkerMeansTheCallerRunsAlone) {
    (void)pool_width();
    // The first thread start fails, so no worker runs and the caller runs every task itself.
    fault::fail_thread_start_at(1);
    vellox::testing::restart_pool(4);
    fault::fail_thread_start_at(0);
    EXPECT_EQ(pool_width(), 1u);
    expect_pool_runs_every_task();
    // With no fault armed, a new pool reaches its full width, so a failed start does not carry
    // over to later pools.
    vellox::testing::restart_pool(4);
    EXPECT_EQ(pool_width(), 4u);
    expect_pool_runs_every_task();
}

}  // namespace
