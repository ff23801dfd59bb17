// Column letters and the A1 reference parse.
//
// The parse is a hand-written matcher equivalent to the anchored pattern
// ((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))? with a backtracking engine's
// priorities; a regular-expression engine would add a compile step and a
// failure mode for a fixed, tiny grammar.
#include "model/utils/a1.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/utils/unicode_upper.hpp"

namespace vellox {

std::string column_letters(Column col) {
    char buf[4];
    int n = 0;
    unsigned v = col;
    while (v > 0) {
        unsigned d = v - 1;
        buf[n++] = static_cast<char>('A' + d % 26);
        v = d / 26;
    }
    std::string out(buf, buf + n);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string letter_coordinate(Row row, Column col) { return column_letters(col) + std::to_string(row); }

std::optional<Coordinate> parse_a1(std::string_view reference) {
    std::string t = upper_for_ascii_match(reference);
    std::size_t i = 0;
    auto is_letter = [&](std::size_t k) { return k < t.size() && t[k] >= 'A' && t[k] <= 'Z'; };
    auto is_digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };

    // Column part: "$"? letters{1,3}. When "$" is not followed by a letter
    // the optional group does not match and matching resumes at the "$".
    std::optional<unsigned> column;
    {
        std::size_t k = i;
        if (k < t.size() && t[k] == '$') ++k;
        std::size_t start = k;
        while (k - start < 3 && is_letter(k)) ++k;
        if (k > start) {
            unsigned c = 0;
            for (std::size_t j = start; j < k; ++j) c = c * 26 + static_cast<unsigned>(t[j] - 'A' + 1);
            column = c;
            i = k;
        }
    }
    // Row part: "$"? digits+.
    std::optional<uint64_t> row;
    bool row_overflow = false;
    {
        std::size_t k = i;
        if (k < t.size() && t[k] == '$') ++k;
        std::size_t start = k;
        uint64_t r = 0;
        while (is_digit(k)) {
            r = r * 10 + static_cast<uint64_t>(t[k] - '0');
            if (r > 0xFFFFFFFFull) {
                row_overflow = true;
                r = 0xFFFFFFFFull + 1;
            }
            ++k;
        }
        if (k > start) row = r;
    }
    if (!column || !row || row_overflow) return std::nullopt;
    return Coordinate{static_cast<Row>(*row), static_cast<Column>(*column)};
}

}  // namespace vellox
