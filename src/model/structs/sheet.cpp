// Sheet record operations: cells, layout, comments, deleting bands.
#include "model/structs/sheet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/sync/pool.hpp"
#include "model/sync/prefetch.hpp"

namespace vellox {

std::size_t SeededHash::operator()(uint64_t k) const noexcept {
    uint64_t x = k ^ seed;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

SeededHash fresh_seeded_hash() { return SeededHash{fresh_seed()}; }

SheetRecord::SheetRecord(std::string name, std::string state)
    : name_(std::move(name)),
      state_(std::move(state)),
      rows_(0, fresh_seeded_hash()),
      columns_(0, fresh_seeded_hash()) {}

// The cell map drops its records from the highest address down, so that
// the allocator gives them out again in ascending order.
SheetRecord::~SheetRecord() = default;

SheetRef SheetRecord::copy_shared(std::string name) const {
    auto copy = make_ref<SheetRecord>(std::move(name), std::string());
    ReadGuard g(lock);
    copy->state_ = state_;
    copy->merges_ = merges_;
    copy->cells_ = cells_.clone_shared();
    for (const auto& [k, d] : rows_) copy->rows_.emplace(k, d);
    for (const auto& [k, d] : columns_) copy->columns_.emplace(k, d);
    copy->default_height_ = default_height_;
    copy->default_width_ = default_width_;
    copy->comments_ = comments_;
    return copy;
}

std::size_t SheetRecord::put_new_cells(std::vector<std::pair<Coordinate, CellRef>>& cells,
                                       std::vector<uint32_t>& slots) {
    order_valid_ = false;
    return cells_.insert_batch(cells, &slots);
}

void SheetRecord::put_cell_order(std::vector<uint32_t> slots) {
    // slots recorded while the map still grew point nowhere now
    if (slots.size() != cells_.size()) return;
    std::lock_guard g(order_mutex_);
    slot_order_ = std::move(slots);
    order_.clear();
    order_valid_ = true;
}

std::string SheetRecord::name() const {
    ReadGuard g(lock);
    return name_;
}
void SheetRecord::set_name(std::string name) {
    WriteGuard g(lock);
    name_.swap(name);
}
std::string SheetRecord::state() const {
    ReadGuard g(lock);
    return state_;
}
void SheetRecord::set_state(std::string state) {
    WriteGuard g(lock);
    state_.swap(state);
}

CellRef SheetRecord::cell(Coordinate c, std::optional<CellValue> value) {
    WriteGuard g(lock);
    auto [r, fresh] = cells_.find_or_insert(c, [&] {
        order_valid_ = false;  // the slots may have moved, even if what follows fails
        // made holding its value, and with the references of the map and of
        // the caller: no other thread can reach it before the sheet's lock
        // is let go, which publishes it
        return new CellRecord(c.row, c.column, value ? std::move(*value) : CellValue(), 2);
    });
    if (fresh) return CellRef::adopt(r);
    {
        WriteGuard cg(r->lock);
        if (value) r->assign(std::move(*value));
        else r->touch();
    }
    return CellRef(r);
}

std::string SheetRecord::value_text(Coordinate c) const {
    ReadGuard g(lock);
    const CellRecord* r = cells_.find(c);
    if (!r) return fallback_.to_text();
    ReadGuard cg(r->lock);
    return r->value().to_text();
}

std::optional<std::string> SheetRecord::find_value(Coordinate c) const {
    ReadGuard g(lock);
    const CellRecord* r = cells_.find(c);
    if (!r) return std::nullopt;
    ReadGuard cg(r->lock);
    return r->value().to_text();
}

CellRef SheetRecord::find_cell(Coordinate c) const {
    ReadGuard g(lock);
    return CellRef(cells_.find(c));
}

namespace {

uint64_t key_of(const OrderedCell& e) noexcept { return e.slot.coordinate().key(); }

// One stable counting pass of a least-significant-digit radix sort on
// digit(e), in [0, buckets); skipped when every entry has the same digit.
template <class Digit>
void counting_pass(std::vector<OrderedCell>& v, std::vector<OrderedCell>& tmp, std::vector<uint32_t>& count,
                   std::size_t buckets, Digit digit) {
    count.assign(buckets + 1, 0);
    for (const OrderedCell& e : v) ++count[digit(e) + 1];
    if (std::any_of(count.begin(), count.end(), [&](uint32_t c) { return c == v.size(); })) return;
    for (std::size_t d = 1; d < count.size(); ++d) count[d] += count[d - 1];
    for (const OrderedCell& e : v) tmp[count[digit(e)]++] = e;
    v.swap(tmp);
}

// Row-major order by radix sort: a pass on the column, then the row in one
// pass when the rows span fewer numbers than there are cells (a counter per
// row number then takes no more room than the entries), else in two
// passes of 16 bits. `lo` and `hi` are the least and greatest rows.
void radix_sort(std::vector<OrderedCell>& v, Row lo, Row hi) {
    std::vector<OrderedCell> tmp(v.size());
    std::vector<uint32_t> count;
    counting_pass(v, tmp, count, 65536, [](const OrderedCell& e) { return std::size_t{e.slot.column}; });
    if (std::size_t{hi} - lo < v.size()) {
        counting_pass(v, tmp, count, std::size_t{hi} - lo + 1,
                      [lo](const OrderedCell& e) { return std::size_t{e.slot.row - lo}; });
    } else {
        counting_pass(v, tmp, count, 65536, [](const OrderedCell& e) { return std::size_t{e.slot.row & 0xFFFFu}; });
        counting_pass(v, tmp, count, 65536, [](const OrderedCell& e) { return std::size_t{e.slot.row >> 16}; });
    }
}

}  // namespace

OrderedCells SheetRecord::ordered_locked() const {
    std::lock_guard g(order_mutex_);
    if (!order_valid_) {
        order_.clear();
        order_.reserve(cells_.size());
        Row lo = std::numeric_limits<Row>::max(), hi = 0;
        for (std::size_t i = 0; i < cells_.slot_count(); ++i) {
            const auto& s = cells_.slot(i);
            if (!s.occupied()) continue;
            order_.push_back({s, static_cast<uint32_t>(i)});
            lo = std::min(lo, s.row);
            hi = std::max(hi, s.row);
        }
        if (order_.size() < 4096)
            std::sort(order_.begin(), order_.end(),
                      [](const OrderedCell& a, const OrderedCell& b) { return key_of(a) < key_of(b); });
        else radix_sort(order_, lo, hi);
        order_.shrink_to_fit();
        slot_order_ = {};
        order_valid_ = true;
    } else if (!slot_order_.empty()) {
        // the order came as slot indexes, which visit the slots in hash order
        order_.resize(slot_order_.size());
        for (std::size_t i = 0; i < slot_order_.size(); ++i) {
            if (i + kPrefetchDistance < slot_order_.size())
                prefetch_line(&cells_.slot(slot_order_[i + kPrefetchDistance]));
            order_[i] = {cells_.slot(slot_order_[i]), slot_order_[i]};
        }
        slot_order_ = {};
    }
    return OrderedCells{order_};
}

std::vector<CellRef> SheetRecord::cells_in_order() const {
    ReadGuard g(lock);
    OrderedCells cells = ordered_locked();
    std::vector<CellRef> out;
    out.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) out.emplace_back(cells[i].record());
    return out;
}

std::vector<CellRef> SheetRecord::cells_in_range(Row r0, Row r1, Column c0, Column c1) const {
    ReadGuard g(lock);
    OrderedCells cells = ordered_locked();
    // the row-major index is sorted by row: narrow it to the rows first, by
    // the first position from `from` whose row `below` does not accept
    auto first_row_from = [&](std::size_t from, auto below) {
        std::size_t a = from, b = cells.size();
        while (a < b) {
            std::size_t m = (a + b) / 2;
            if (below(cells[m].row)) a = m + 1;
            else b = m;
        }
        return a;
    };
    const std::size_t lo = first_row_from(0, [r0](Row r) { return r < r0; });
    const std::size_t hi = r0 <= r1 ? first_row_from(lo, [r1](Row r) { return r <= r1; }) : lo;
    std::vector<CellRef> out;
    for (std::size_t i = lo; i < hi; ++i) {
        const auto& s = cells[i];
        if (s.column >= c0 && s.column <= c1) out.emplace_back(s.record());
    }
    return out;
}

Row SheetRecord::max_row() const {
    ReadGuard g(lock);
    Row m = 0;
    cells_.for_each([&](Coordinate c, const CellRecord*) { m = std::max(m, c.row); });
    return m;
}

Column SheetRecord::max_column() const {
    ReadGuard g(lock);
    Column m = 0;
    cells_.for_each([&](Coordinate c, const CellRecord*) { m = std::max(m, c.column); });
    return m;
}

std::size_t SheetRecord::cell_count() const {
    ReadGuard g(lock);
    return cells_.size();
}

std::pair<std::string, std::size_t> SheetRecord::name_and_count() const {
    ReadGuard g(lock);
    return {name_, cells_.size()};
}

void SheetRecord::set_row_height(Row r, double h) {
    WriteGuard g(lock);
    rows_.try_emplace(r, RowDimension{r}).first->second.height = h;
}
void SheetRecord::set_row_hidden(Row r, bool hidden) {
    WriteGuard g(lock);
    rows_.try_emplace(r, RowDimension{r}).first->second.hidden = hidden;
}
void SheetRecord::set_column_width(Column c, double w) {
    WriteGuard g(lock);
    columns_.try_emplace(c, ColumnDimension{c}).first->second.width = w;
}
void SheetRecord::set_column_hidden(Column c, bool hidden) {
    WriteGuard g(lock);
    columns_.try_emplace(c, ColumnDimension{c}).first->second.hidden = hidden;
}
namespace {

// A field of a row's or column's layout, or `fallback` for one never set.
template <class Map, class Field>
Field layout_field(const Map& map, uint64_t key, Field Map::mapped_type::* field, Field fallback) {
    auto it = map.find(key);
    return it == map.end() ? fallback : it->second.*field;
}

}  // namespace

double SheetRecord::row_height(Row r) const {
    ReadGuard g(lock);
    return layout_field(rows_, r, &RowDimension::height, default_height_);
}
bool SheetRecord::row_hidden(Row r) const {
    ReadGuard g(lock);
    return layout_field(rows_, r, &RowDimension::hidden, false);
}
double SheetRecord::column_width(Column c) const {
    ReadGuard g(lock);
    return layout_field(columns_, c, &ColumnDimension::width, default_width_);
}
bool SheetRecord::column_hidden(Column c) const {
    ReadGuard g(lock);
    return layout_field(columns_, c, &ColumnDimension::hidden, false);
}

void SheetRecord::add_merge(MergedRange m) {
    WriteGuard g(lock);
    merges_.push_back(m);
}
std::vector<MergedRange> SheetRecord::merges() const {
    ReadGuard g(lock);
    return merges_;
}
void SheetRecord::add_comment(CommentRef c) {
    WriteGuard g(lock);
    comments_.push_back(std::move(c));
}
std::vector<CommentRef> SheetRecord::comments() const {
    ReadGuard g(lock);
    return comments_;
}

namespace {

// One pass: cells in the band leave, cells after it move back by `amount`
// into a new map; `along` reads the number being cut, `move` renumbers.
// The new map is allocated whole before anything changes, so a failed
// allocation leaves the sheet and its cells as they were, and the pass
// itself cannot fail.
template <class N, class Along, class Move>
void delete_band(CellMap& cells, N idx, uint64_t amount, Along along, Move move) {
    constexpr uint64_t top = static_cast<N>(~N{0});
    uint64_t end = std::min<uint64_t>(uint64_t{idx} + amount, top + 1);  // no wrap-around
    CellMap fresh(cells.size());
    cells.for_each([&](Coordinate c, CellRecord* r) {
        uint64_t n = along(c);
        if (amount == 0 || n < idx) {
            fresh.insert_new(c, r);
        } else if (n >= end) {
            Coordinate moved = move(c, static_cast<N>(n - amount));
            {
                WriteGuard cg(r->lock);
                if constexpr (sizeof(N) == sizeof(Row)) r->set_row(moved.row);
                else r->set_column(moved.column);
            }
            fresh.insert_new(moved, r);
        }
        // inside the band: the old map's reference goes with it below
    });
    cells = std::move(fresh);
}

}  // namespace

void SheetRecord::delete_rows(Row idx, uint32_t amount) {
    WriteGuard g(lock);
    delete_band<Row>(
        cells_, idx, amount, [](Coordinate c) { return uint64_t{c.row}; },
        [](Coordinate c, Row r) { return Coordinate{r, c.column}; });
    order_valid_ = false;
}

void SheetRecord::delete_columns(Column idx, uint16_t amount) {
    WriteGuard g(lock);
    delete_band<Column>(
        cells_, idx, amount, [](Coordinate c) { return uint64_t{c.column}; },
        [](Coordinate c, Column col) { return Coordinate{c.row, col}; });
    order_valid_ = false;
}

}  // namespace vellox
