// The cell record and the comment record: shared, each with its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/structs/cell_value.hpp"
#include "model/structs/coordinate.hpp"
#include "model/sync/ref.hpp"
#include "model/sync/rwlock.hpp"
#include "model/sync/slab.hpp"

namespace vellox {

// Fields most cells never set, allocated on first use.
struct CellExtras {
    std::optional<std::string> formula;
    std::optional<std::string> style;
    std::optional<std::string> hidden_value;
    std::string other_code;  // a data-type code outside s, n, b, d, f
};

// 24 bytes: count, lock, value (its tag's padding holds the data type, the
// column and the row). A cell with rare fields keeps its value and them in
// a block of their own, and a pointer to it in its value slot. A style that
// many cells share (foreign data gives every cell one) is kept as a small
// code beside the data type instead, so that such cells need no block.
// Every accessor expects the caller to hold `lock` as the Part of the
// caller says; a reference to the value holds until the next change.
class CellRecord final : public Counted, public SlabAllocated<CellRecord> {
public:
    CellRecord(Row row, Column column) noexcept : type_(code_of(DataType::S)), column_(column), row_(row) {}
    // A record holding `value`, with `refs` references counted already.
    CellRecord(Row row, Column column, CellValue value, uint32_t refs) noexcept
        : Counted(refs),
          value_(std::move(value)),
          type_(code_of(data_type_of(value_.kind()))),
          column_(column),
          row_(row) {}
    ~CellRecord();

    mutable RwLock lock;

    Row row() const noexcept { return row_; }
    Column column() const noexcept { return column_; }
    Coordinate coordinate() const noexcept { return {row_, column_}; }
    void set_row(Row r) noexcept { row_ = r; }
    void set_column(Column c) noexcept { column_ = c; }

    const CellValue& value() const noexcept {
        if (const Box* b = boxed()) return b->value;
        return value_;
    }
    DataType data_type() const noexcept { return static_cast<DataType>(type_ & kTypeMask); }
    std::string_view data_type_code() const noexcept;
    const std::optional<std::string>* formula() const noexcept {
        return extras_ptr() ? &extras_ptr()->formula : nullptr;
    }
    const std::optional<std::string>* style() const noexcept {
        if (type_ >> kStyleShift) return shared_style(type_ >> kStyleShift);
        return extras_ptr() ? &extras_ptr()->style : nullptr;
    }
    const std::optional<std::string>* hidden_value() const noexcept {
        return extras_ptr() ? &extras_ptr()->hidden_value : nullptr;
    }
    bool has_formula() const noexcept { return extras_ptr() && extras_ptr()->formula; }
    // A formula is present and the code is exactly "f".
    bool is_formula() const noexcept { return has_formula() && data_type() == DataType::F; }

    // The value, the formula dropped, the code of the value's kind.
    void assign(CellValue v) noexcept;
    void set_formula(std::string f);  // the code becomes "f"; the value stays
    void set_style(std::string s);
    void set_hidden_value(std::string h);
    // What Sheet.cell() without a value does: a formula cell stays as it is,
    // any other cell gets the code "s".
    void touch() noexcept;
    // Used when converting foreign cells: the code and formula verbatim.
    void set_foreign(CellValue v, std::string_view code, std::optional<std::string> formula,
                     std::optional<std::string> style);
    // The same for a record no other thread can see yet, the formula and
    // style given as views.
    void set_foreign_fields(CellValue v, std::string_view code, std::optional<std::string_view> formula,
                            std::optional<std::string_view> style);

private:
    struct Box {
        CellValue value;
        CellExtras extras;
    };
    // the block of the value and the rare fields, or null when the value is inline
    Box* boxed() const noexcept { return value_.is_boxed() ? static_cast<Box*>(value_.box()) : nullptr; }
    CellExtras* extras_ptr() const noexcept {
        Box* b = boxed();
        return b ? &b->extras : nullptr;
    }
    CellValue& value_slot() noexcept {
        if (Box* b = boxed()) return b->value;
        return value_;
    }

    // type_: the data type in the low three bits, the code of a shared
    // style (0 for none) in the five above
    static constexpr uint8_t kTypeMask = 0x07;
    static constexpr int kStyleShift = 3;
    static constexpr uint8_t code_of(DataType t) noexcept { return static_cast<uint8_t>(t); }
    static const std::optional<std::string>* shared_style(unsigned code) noexcept;
    void set_type(DataType t) noexcept { type_ = static_cast<uint8_t>((type_ & ~kTypeMask) | code_of(t)); }
    void set_style_view(std::string_view s);

    CellExtras& extras();
    void set_data_type(std::string_view code);

    [[no_unique_address]] CellValue value_;
    uint8_t type_;
    Column column_;
    Row row_;
};

class CommentRecord final : public Counted {
public:
    CommentRecord(Row at_row, Column at_column, std::string text_, std::string author_)
        : row(at_row), column(at_column), author(std::move(author_)), text(std::move(text_)) {}

    mutable RwLock lock;
    const Row row;
    const Column column;
    std::string author;
    std::string text;
};

using CellRef = Ref<CellRecord>;
using CommentRef = Ref<CommentRecord>;

}  // namespace vellox

namespace vellox {

// A new cell record from the fields of a foreign cell: no value text gives
// Empty; under the code "s" the text stays Text; any other code parses it.
// The code and formula are kept as given.
CellRef make_foreign_cell(Row row, Column column, std::optional<std::string_view> value,
                          std::optional<std::string> formula, std::string_view data_type,
                          std::optional<std::string> style);
// The same from a value already made (the caller applied the rule above).
CellRef make_foreign_cell(Row row, Column column, CellValue value, std::string_view data_type,
                          std::optional<std::string_view> formula, std::optional<std::string_view> style);

}  // namespace vellox
