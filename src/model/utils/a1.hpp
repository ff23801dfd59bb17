// Column letters, letter coordinates ("AB10") and the parse of A1 references.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/structs/coordinate.hpp"

namespace vellox {

// Bijective base 26: 1 -> "A", 27 -> "AA", 0 -> "".
std::string column_letters(Column col);

// Column letters followed by the row in decimal: (10, 28) -> "AB10".
std::string letter_coordinate(Row row, Column col);

// Reads "A1", "$A$1", "a1", "A1:B2" (the tail is ignored) after full Unicode
// upper-casing; nullopt when there is no column (1 to 3 letters) or no row
// (digits that fit 32 bits) at the start of the text.
std::optional<Coordinate> parse_a1(std::string_view reference);

}  // namespace vellox
