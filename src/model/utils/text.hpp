// Small text helpers shared by the parses and the searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox {

// Strips leading and trailing characters with the Unicode White_Space
// property (and nothing else) from UTF-8 text.
std::string_view trim_white_space(std::string_view text) noexcept;

// Reads an optional sign and decimal digits, nothing else, as a signed
// 64-bit value; nullopt when the form is wrong or the value too large.
std::optional<int64_t> parse_decimal(std::string_view text, bool allow_minus) noexcept;

// Appends the UTF-8 form of the code point `cp` (at most 0x10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vellox
