// Cell record updates: each keeps value, formula and data type consistent.
#include "model/structs/cell.hpp"

namespace vellox {

static_assert(sizeof(CellRecord) == 32, "the cell record is meant to be 32 bytes");

std::string_view CellRecord::data_type_code() const noexcept {
    if (type_ == DataType::Other) return extras_->other_code;
    return vellox::data_type_code(type_);
}

CellExtras& CellRecord::extras() {
    if (!extras_) extras_ = std::make_unique<CellExtras>();
    return *extras_;
}

void CellRecord::assign(CellValue v) noexcept {
    value_ = std::move(v);
    if (extras_) extras_->formula.reset();
    type_ = data_type_of(value_.kind());
}

void CellRecord::set_formula(std::string f) {
    extras().formula = std::move(f);
    type_ = DataType::F;
}

void CellRecord::set_style(std::string s) { extras().style = std::move(s); }
void CellRecord::set_hidden_value(std::string h) { extras().hidden_value = std::move(h); }

void CellRecord::touch() noexcept {
    if (!is_formula()) type_ = DataType::S;
}

void CellRecord::set_data_type(std::string_view code) {
    type_ = data_type_from_code(code);
    if (type_ == DataType::Other) extras().other_code = std::string(code);
}

void CellRecord::set_foreign(CellValue v, std::string_view code, std::optional<std::string> formula,
                             std::optional<std::string> style) {
    value_ = std::move(v);
    set_data_type(code);
    if (formula) extras().formula = std::move(formula);
    if (style) extras().style = std::move(style);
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

}  // namespace vellox
