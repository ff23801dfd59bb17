// Fuzzes the A1 reference parse against a straightforward reading of its
// grammar: after upper-casing, an optional "$" and one to three letters,
// then an optional "$" and digits that fit 32 bits; the rest is ignored.
// Also checks that column letters and letter coordinates read back.
#include <optional>

#include "fuzz_util.hpp"
#include "model/utils/a1.hpp"

using vellox::Coordinate;

namespace {

bool letter(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<Coordinate> reference(std::string_view text) {
    std::string t = fuzz::upper_for_match(text);
    std::size_t i = 0;
    // column: "$" only belongs to it when a letter follows
    std::size_t k = i < t.size() && t[i] == '$' && i + 1 < t.size() && letter(t[i + 1]) ? i + 1 : i;
    std::size_t n = 0;
    unsigned column = 0;
    while (n < 3 && k + n < t.size() && letter(t[k + n]))
        column = column * 26 + static_cast<unsigned>(t[k + n++] - 'A' + 1);
    if (n == 0) return std::nullopt;
    i = k + n;
    // row: the same for "$" and digits
    k = i < t.size() && t[i] == '$' && i + 1 < t.size() && digit(t[i + 1]) ? i + 1 : i;
    if (k >= t.size() || !digit(t[k])) return std::nullopt;
    unsigned long long row = 0;
    for (; k < t.size() && digit(t[k]); ++k) {
        row = row * 10 + static_cast<unsigned>(t[k] - '0');
        if (row > 0xFFFFFFFFull) return std::nullopt;
    }
    return Coordinate{static_cast<vellox::Row>(row), static_cast<vellox::Column>(column)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view t(reinterpret_cast<const char*>(data), size);
    std::optional<Coordinate> got = vellox::parse_a1(t);
    if (!fuzz::valid_utf8(t)) return 0;  // references come from Python strings
    std::optional<Coordinate> want = reference(t);
    FUZZ_CHECK(got.has_value() == want.has_value(), t);
    if (got) {
        FUZZ_CHECK(got->row == want->row && got->column == want->column, t);
        // the canonical spelling of the result reads back as the same cell
        std::string canonical = vellox::letter_coordinate(got->row, got->column);
        std::optional<Coordinate> again = vellox::parse_a1(canonical);
        FUZZ_CHECK(again && *again == *got, canonical);
        FUZZ_CHECK(vellox::parse_a1("$" + vellox::column_letters(got->column) + "$" + std::to_string(got->row)) == got,
                   canonical);
    }
    return 0;
}
