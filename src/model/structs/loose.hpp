// Loose values: what a field of a foreign object reads as before it is
// converted to the type the record needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellox {

struct LooseValue;
using LooseList = std::vector<LooseValue>;

struct LooseValue {
    // Alternatives in the order Text, Int, Float, Bool, List, None.
    std::variant<std::string, int64_t, double, bool, LooseList, std::monostate> v;

    bool is_none() const noexcept { return std::holds_alternative<std::monostate>(v); }
    bool is_list() const noexcept { return std::holds_alternative<LooseList>(v); }
    const LooseList& list() const { return std::get<LooseList>(v); }

    // Text: itself; Int: decimal; Float: the number text form; Bool:
    // "true"/"false"; List: "[a, b]"; None: "".
    std::string to_text() const;
    std::optional<std::string> to_optional_text() const;  // None -> nullopt
    // Text: unsigned decimal (optional "+") up to the limit, else 0; Int: low
    // bits; Float: truncated and clamped, NaN 0; Bool: 1/0; List, None: 0.
    uint32_t to_u32() const noexcept;
    uint16_t to_u16() const noexcept;
};

}  // namespace vellox
