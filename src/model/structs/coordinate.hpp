// Row and column numbers and the (row, column) key of a cell.
#pragma once

#include <compare>
#include <cstdint>

namespace vellox {

using Row = uint32_t;     // 0 to 4294967295; the first row is 1
using Column = uint16_t;  // 0 to 65535; the first column is 1

struct Coordinate {
    Row row = 0;
    Column column = 0;

    // Row-major order packed into one integer: the map key and sort key.
    constexpr uint64_t key() const noexcept { return (uint64_t{row} << 16) | column; }
    static constexpr Coordinate from_key(uint64_t k) noexcept {
        return {static_cast<Row>(k >> 16), static_cast<Column>(k & 0xFFFF)};
    }
    friend constexpr bool operator==(Coordinate, Coordinate) = default;
    friend constexpr auto operator<=>(Coordinate a, Coordinate b) noexcept { return a.key() <=> b.key(); }
};

}  // namespace vellox
