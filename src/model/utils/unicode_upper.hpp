// Full Unicode upper-casing, as far as it can yield ASCII text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellox {

struct UpperEntry {
    char32_t code_point;
    const char* upper;  // UTF-8
};

extern const UpperEntry kUpperToAscii[];
extern const std::size_t kUpperToAsciiCount;

// Upper-cases UTF-8 text by the full Unicode rules wherever the result
// contains ASCII ("ß" -> "SS", "ſ" -> "S", "a" -> "A"). Other characters are
// copied unchanged: callers compare the result with ASCII text only, and a
// character whose upper-case form is entirely non-ASCII can never match.
std::string upper_for_ascii_match(std::string_view text);

}  // namespace vellox
