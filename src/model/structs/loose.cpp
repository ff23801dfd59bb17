// Conversions of loose values.
#include "model/structs/loose.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "model/structs/cell_value.hpp"
#include "model/utils/text.hpp"

namespace vellox {
namespace {

// Appends the text form of `lv` to `out`, recursing into lists, so Int 1 and Text "a" in a list
// give "[1, a]". None matches no branch and appends nothing.
void append_text(std::string& out, const LooseValue& lv) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) out += x;
            else if constexpr (std::is_same_v<T, int64_t>) out += std::to_string(x);
            else if constexpr (std::is_same_v<T, double>) append_number_text(out, x);
            else if constexpr (std::is_same_v<T, bool>) out += x ? "true" : "false";
            else if constexpr (std::is_same_v<T, LooseList>) {
                out += '[';
                for (std::size_t i = 0; i < x.size(); ++i) {
                    if (i) out += ", ";
                    append_text(out, x[i]);
                }
                out += ']';
            }
        },
        lv.v);
}

// Reads the alternatives by get_if rather than std::visit, which could
// throw (on a value left without one) where this must not.
template <class U>
U to_unsigned(const LooseValue& lv) noexcept {
    // The all-ones value of U, widened: 65535 for uint16_t and 4294967295 for uint32_t.
    constexpr uint64_t max = static_cast<U>(~U{0});
    if (const auto* x = std::get_if<std::string>(&lv.v)) {
        auto n = parse_decimal(*x, false);
        // Text that does not parse, or parses above `max`, gives 0: "70000" read as uint16_t gives
        // 0.
        return n && static_cast<uint64_t>(*n) <= max ? static_cast<U>(*n) : U{0};
    }
    // Int keeps only the low bits of its two's-complement form: -1 gives 65535 as uint16_t, and
    // 70000 gives 4464.
    if (const auto* x = std::get_if<int64_t>(&lv.v)) return static_cast<U>(static_cast<uint64_t>(*x));
    if (const auto* x = std::get_if<double>(&lv.v)) {
        if (std::isnan(*x) || *x <= 0) return 0;
        // Values at or above `max` clamp to it. Smaller ones truncate toward zero, so 3.9 gives 3.
        if (*x >= static_cast<double>(max)) return static_cast<U>(max);
        return static_cast<U>(*x);
    }
    if (const auto* x = std::get_if<bool>(&lv.v)) return *x ? 1 : 0;
    // List and None fall through to here.
    return 0;
}

}  // namespace

std::string LooseValue::to_text() const {
    std::string s;
    append_text(s, *this);
    return s;
}

std::optional<std::string> LooseValue::to_optional_text() const {
    // Keeps None apart from a Text "", which to_text would also give as "".
    if (is_none()) return std::nullopt;
    return to_text();
}

uint32_t LooseValue::to_u32() const noexcept { return to_unsigned<uint32_t>(*this); }
uint16_t LooseValue::to_u16() const noexcept { return to_unsigned<uint16_t>(*this); }

}  // namespace vellox
