// Writing into a buffer whose room the caller has already reserved, for the
// writers that assemble the fixed parts of a record before appending it at
// once. Each returns the position after what it wrote.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>

namespace vellox {

// Copies a literal without measuring it.
template <std::size_t N>
char* put(char* p, const char (&lit)[N]) noexcept {
    std::memcpy(p, lit, N - 1);
    return p + N - 1;
}

// An integer in decimal; needs room for 24 characters.
template <class T>
char* put_int(char* p, T v) noexcept {
    return std::to_chars(p, p + 24, v).ptr;
}

}  // namespace vellox
