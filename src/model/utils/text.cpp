// Unicode upper-casing for ASCII matching, white-space trimming, decimals.
#include "model/utils/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/utils/unicode_upper.hpp"

namespace vellox {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances
// i. Malformed bytes decode as themselves (they never match ASCII).
char32_t decode(std::string_view text, std::size_t& i) noexcept {
    auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4; a continuation byte or any other byte decodes alone.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the text decodes as its lead byte alone, so the loop
    // below never reads past the end.
    if (i + len > text.size()) len = 1;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // Each following byte adds its low six bits, e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    return cp;
}

// Decodes the code point that ends just before text[end]; returns its start.
std::size_t start_of_last(std::string_view text, std::size_t end) noexcept {
    // Steps back over at most three continuation bytes (10xxxxxx); end must be above zero, which
    // the trimming loop ensures with e > b.
    std::size_t s = end - 1;
    while (s > 0 && end - s < 4 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    return s;
}

bool is_white_space(char32_t c) noexcept {
    // The 25 code points of Unicode's White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string upper_for_ascii_match(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // ASCII takes the fast path: a to z drop by 32 ('a' 0x61 becomes 'A' 0x41), every other
        // byte is copied.
        if (b < 0x80) {
            out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t start = i;
        char32_t cp = decode(text, i);
        const UpperEntry* end = kUpperToAscii + kUpperToAsciiCount;
        // The table must be sorted by code_point for lower_bound; a miss copies the sequence's own
        // bytes, malformed ones included.
        const UpperEntry* e =
            std::lower_bound(kUpperToAscii, end, cp, [](const UpperEntry& x, char32_t c) { return x.code_point < c; });
        if (e != end && e->code_point == cp) out += e->upper;
        else out.append(text.substr(start, i - start));
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t next = b;
        if (!is_white_space(decode(text, next))) break;
        b = next;
    }
    std::size_t e = text.size();
    while (e > b) {
        std::size_t s = start_of_last(text, e);
        std::size_t probe = s;
        // The sequence must also end exactly at e: when start_of_last lands on a lead byte whose
        // decoded length falls short of e or runs past it, trimming stops there.
        if (!is_white_space(decode(text, probe)) || probe != e) break;
        e = s;
    }
    return text.substr(b, e - b);
}

std::optional<int64_t> parse_decimal(std::string_view text, bool allow_minus) noexcept {
    std::size_t i = 0;
    bool negative = false;
    // A '+' is always accepted, a '-' only with allow_minus; a sign alone reaches the empty check
    // below and gives nullopt.
    if (i < text.size() && (text[i] == '+' || (allow_minus && text[i] == '-'))) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // far beyond any caller's range; tested before the multiplication,
        // which would otherwise wrap around for 20 digits and more
        if (v > (uint64_t{1} << 62) / 10) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Values up to 2^62 pass, so both the cast and the negation below stay within int64_t.
        if (v > (uint64_t{1} << 62)) return std::nullopt;
    }
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

void append_utf8(std::string& out, char32_t cp) {
    // One to four bytes chosen by range: 0xE9 becomes C3 A9; every value from 0x10000 up takes the
    // four-byte form.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vellox
