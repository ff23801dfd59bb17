// The sheet record: name, state, cells, layout and comments under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/structs/cell.hpp"
#include "model/structs/cell_map.hpp"
#include "model/sync/prefetch.hpp"

namespace vellox {

inline constexpr double kDefaultRowHeight = 20.0;
inline constexpr double kDefaultColumnWidth = 22.5;

struct MergedRange {
    Row start_row = 0;
    Row end_row = 0;
    Column start_col = 0;
    Column end_col = 0;
};

struct RowDimension {
    Row row_num;
    double height = kDefaultRowHeight;
    bool hidden = false;
    bool collapsed = false;
    uint32_t level = 0;
};

struct ColumnDimension {
    Column col_num;
    double width = kDefaultColumnWidth;
    bool hidden = false;
    bool collapsed = false;
    uint32_t level = 0;
};

// Hash of dimension keys with a seed of the map's own.
struct SeededHash {
    uint64_t seed;
    std::size_t operator()(uint64_t k) const noexcept;
};
SeededHash fresh_seeded_hash();

template <class Dimension>
using DimensionMap = std::unordered_map<uint64_t, Dimension, SeededHash>;

// One entry of a sheet's row-major order: a copy of a cell map slot (the
// coordinate and the record) and the index of that slot in the map.
struct OrderedCell {
    CellMap::Slot slot;
    uint32_t index;
};

// The cells of a sheet in row-major order. The entries lie side by side in
// that order, so a scan reads them in sequence and reaches each record
// straight from its entry; only the records are fetched ahead.
struct OrderedCells {
    const std::vector<OrderedCell>& cells;
    std::size_t size() const noexcept { return cells.size(); }
    const CellMap::Slot& operator[](std::size_t i) const noexcept { return cells[i].slot; }
    // Fetches the record of entry i (nothing past the end).
    void prefetch(std::size_t i) const noexcept {
        if (i < cells.size()) prefetch_line(cells[i].slot.record());
    }
    static constexpr std::size_t kDistance = kPrefetchDistance;
};

class SheetRecord final : public Counted {
public:
    SheetRecord(std::string name, std::string state);
    ~SheetRecord();

    mutable RwLock lock;

    // A new record with this one's name, state, layout and a copy of its
    // cell map and comment list that share the cell and comment records.
    Ref<SheetRecord> copy_shared(std::string name) const;

    // Operations that take the lock themselves.
    std::string name() const;
    void set_name(std::string name);
    std::string state() const;
    void set_state(std::string state);

    CellRef cell(Coordinate c, std::optional<CellValue> value);
    std::string value_text(Coordinate c) const;            // "" without a cell
    std::optional<std::string> find_value(Coordinate c) const;  // nullopt without a cell
    CellRef find_cell(Coordinate c) const;
    std::vector<CellRef> cells_in_order() const;
    std::vector<CellRef> cells_in_range(Row r0, Row r1, Column c0, Column c1) const;
    Row max_row() const;
    Column max_column() const;
    std::size_t cell_count() const;
    std::pair<std::string, std::size_t> name_and_count() const;

    void set_row_height(Row r, double h);
    void set_row_hidden(Row r, bool hidden);
    void set_column_width(Column c, double w);
    void set_column_hidden(Column c, bool hidden);
    double row_height(Row r) const;
    bool row_hidden(Row r) const;
    double column_width(Column c) const;
    bool column_hidden(Column c) const;

    void add_merge(MergedRange m);
    std::vector<MergedRange> merges() const;
    void add_comment(CommentRef c);
    std::vector<CommentRef> comments() const;

    // Removes the band of `amount` rows (columns) from `idx` and moves the
    // cells after it back by `amount`; layout and comments keep their numbers.
    void delete_rows(Row idx, uint32_t amount);
    void delete_columns(Column idx, uint16_t amount);

    // For building a converted sheet before anyone else can see it.
    void put_cell(Coordinate c, CellRecord* record) {
        cells_.insert_or_replace(c, record);
        order_valid_ = false;
    }
    void put_merge(MergedRange m) { merges_.push_back(m); }
    // For building a sheet from a document before anyone else can see it:
    // false (and nothing changed) when the number is already taken.
    // Filing the cells of a sheet being loaded, in chunks, in document
    // order: room for about `expected` cells; then each chunk, which stops
    // at the first key already taken (its position is returned, or the
    // chunk's size) and appends the slot of every cell filed to `slots`;
    // finally, when the keys came in row-major order, that order.
    void reserve_cells(std::size_t expected) { cells_.reserve(expected); }
    std::size_t put_new_cells(std::vector<std::pair<Coordinate, CellRef>>& cells, std::vector<uint32_t>& slots);
    void put_cell_order(std::vector<uint32_t> slots);
    bool put_row_dimension(const RowDimension& d) { return rows_.emplace(d.row_num, d).second; }
    bool put_column_dimension(const ColumnDimension& d) { return columns_.emplace(d.col_num, d).second; }
    void put_defaults(double height, double width) noexcept {
        default_height_ = height;
        default_width_ = width;
    }
    void put_comment(CommentRef c) { comments_.push_back(std::move(c)); }

    // Reading under a lock the caller holds (shared or exclusive).
    const CellMap& cells_locked() const noexcept { return cells_; }
    OrderedCells ordered_locked() const;
    const std::string& name_locked() const noexcept { return name_; }
    const std::string& state_locked() const noexcept { return state_; }
    const std::vector<MergedRange>& merges_locked() const noexcept { return merges_; }
    const DimensionMap<RowDimension>& rows_locked() const noexcept { return rows_; }
    const DimensionMap<ColumnDimension>& columns_locked() const noexcept { return columns_; }
    double default_height() const noexcept { return default_height_; }
    double default_width() const noexcept { return default_width_; }
    const std::vector<CommentRef>& comments_locked() const noexcept { return comments_; }
    const CellValue& fallback() const noexcept { return fallback_; }

private:
    std::string name_;
    std::string state_;
    std::vector<MergedRange> merges_;
    CellValue fallback_;  // Empty, never changed
    CellMap cells_;
    DimensionMap<RowDimension> rows_;
    double default_height_ = kDefaultRowHeight;
    DimensionMap<ColumnDimension> columns_;
    double default_width_ = kDefaultColumnWidth;
    std::vector<CommentRef> comments_;

    // Row-major order of the cell map's entries, built by the first reader
    // that needs it and dropped by every change of the map's keys. A sheet
    // being loaded may be given the order as slot indexes (slot_order_),
    // which the first reader turns into entries.
    mutable std::mutex order_mutex_;
    mutable std::vector<OrderedCell> order_;
    mutable std::vector<uint32_t> slot_order_;
    mutable bool order_valid_ = false;
};

using SheetRef = Ref<SheetRecord>;

}  // namespace vellox
