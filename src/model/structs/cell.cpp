// Cell record updates: each keeps value, formula and data type consistent.
#include "model/structs/cell.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellox {

static_assert(sizeof(CellRecord) == 24, "the cell record is meant to be 24 bytes");

CellRecord::~CellRecord() { delete boxed(); }

std::string_view CellRecord::data_type_code() const noexcept {
    if (data_type() == DataType::Other) return extras_ptr()->other_code;
    return vellox::data_type_code(data_type());
}

namespace {

// The shared styles: the first 31 distinct short styles the process meets,
// each kept once for the life of the process. Slots fill in order and never
// change once set; a new style goes in by compare-and-swap, so that no lock
// is held (not even across a fork).
constexpr unsigned kSharedStyles = 31;
constexpr std::size_t kSharedStyleLength = 32;
std::atomic<const std::optional<std::string>*> shared_styles[kSharedStyles];

// The code (1 to 31) of `s` among the shared styles, taking a free slot when
// it is new; 0 when it is too long or every slot holds another style.
unsigned shared_style_code(std::string_view s) {
    if (s.size() > kSharedStyleLength) return 0;
    for (unsigned i = 0; i < kSharedStyles; ++i) {
        const std::optional<std::string>* p = shared_styles[i].load(std::memory_order_acquire);
        if (!p) {
            // kept for the life of the process once it is in the slot
            const auto* fresh = new std::optional<std::string>(std::string(s));
            if (shared_styles[i].compare_exchange_strong(p, fresh, std::memory_order_acq_rel,
                                                         std::memory_order_acquire))
                return i + 1;
            delete fresh;
            // another thread filled the slot first: p is its style
        }
        if (**p == s) return i + 1;
    }
    return 0;
}

}  // namespace

const std::optional<std::string>* CellRecord::shared_style(unsigned code) noexcept {
    return shared_styles[code - 1].load(std::memory_order_acquire);
}

void CellRecord::set_style_view(std::string_view s) {
    if (unsigned code = shared_style_code(s)) {
        if (CellExtras* e = extras_ptr()) e->style.reset();
        type_ = static_cast<uint8_t>((type_ & kTypeMask) | (code << kStyleShift));
        return;
    }
    extras().style = std::string(s);
    type_ &= kTypeMask;
}

CellExtras& CellRecord::extras() {
    if (Box* b = boxed()) return b->extras;
    auto* b = new Box{std::move(value_), CellExtras{}};
    value_ = CellValue::boxed(b);
    return b->extras;
}

void CellRecord::assign(CellValue v) noexcept {
    value_slot() = std::move(v);
    if (CellExtras* e = extras_ptr()) e->formula.reset();
    set_type(data_type_of(value().kind()));
}

void CellRecord::set_formula(std::string f) {
    extras().formula = std::move(f);
    set_type(DataType::F);
}

void CellRecord::set_style(std::string s) {
    if (s.size() <= kSharedStyleLength) return set_style_view(s);
    extras().style = std::move(s);
    type_ &= kTypeMask;
}
void CellRecord::set_hidden_value(std::string h) { extras().hidden_value = std::move(h); }

void CellRecord::touch() noexcept {
    if (!is_formula()) set_type(DataType::S);
}

void CellRecord::set_data_type(std::string_view code) {
    DataType t = data_type_from_code(code);
    if (t == DataType::Other) extras().other_code = std::string(code);
    set_type(t);
}

void CellRecord::set_foreign(CellValue v, std::string_view code, std::optional<std::string> formula,
                             std::optional<std::string> style) {
    value_slot() = std::move(v);
    set_data_type(code);
    if (formula) extras().formula = std::move(formula);
    if (style) set_style(std::move(*style));
}

void CellRecord::set_foreign_fields(CellValue v, std::string_view code, std::optional<std::string_view> formula,
                                    std::optional<std::string_view> style) {
    value_slot() = std::move(v);
    set_data_type(code);
    if (formula) extras().formula = std::string(*formula);
    if (style) set_style_view(*style);
}

}  // namespace vellox

namespace vellox {

CellRef make_foreign_cell(Row row, Column column, std::optional<std::string_view> value,
                          std::optional<std::string> formula, std::string_view data_type,
                          std::optional<std::string> style) {
    CellValue v;
    if (value) v = data_type == "s" ? CellValue::text(*value) : parse_value(*value);
    auto cell = make_ref<CellRecord>(row, column);
    cell->set_foreign(std::move(v), data_type, std::move(formula), std::move(style));
    return cell;
}

CellRef make_foreign_cell(Row row, Column column, CellValue value, std::string_view data_type,
                          std::optional<std::string_view> formula, std::optional<std::string_view> style) {
    auto cell = make_ref<CellRecord>(row, column);
    cell->set_foreign_fields(std::move(value), data_type, formula, style);
    return cell;
}

}  // namespace vellox
