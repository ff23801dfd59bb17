// Helpers shared by the fuzz harnesses: failure reporting, UTF-8 checks and
// builders of valid UTF-8 text from fuzzer bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/utils/text.hpp"

namespace fuzz {

// Prints what went wrong and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "\nfuzz check failed: %s\n", what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: ");
        for (unsigned char c : detail) {
            if (c >= 0x20 && c < 0x7F) std::fputc(c, stderr);
            else std::fprintf(stderr, "\\x%02x", c);
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                           \
    do {                                                                                   \
        if (!(cond)) ::fuzz::fail(#cond " (" __FILE__ ":" FUZZ_STR(__LINE__) ")", detail); \
    } while (0)
#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)

// Decodes one UTF-8 sequence at `i` (strict: no overlongs, no surrogates,
// nothing above U+10FFFF); -1 when the bytes there are not one.
inline int32_t decode_utf8(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len;
    int32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else return -1;
    if (i + static_cast<std::size_t>(len) > s.size()) return -1;
    for (int k = 1; k < len; ++k) {
        unsigned char d = b(i + static_cast<std::size_t>(k));
        if ((d & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += static_cast<std::size_t>(len);
    return cp;
}

inline bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (decode_utf8(s, i) < 0) return false;
    return true;
}

using vellox::append_utf8;

// Valid UTF-8 text of up to `max_chars` characters, weighted towards what
// writers and parsers treat specially: controls, quotes, backslashes,
// DEL, two- to four-byte characters and the ends of the ranges.
inline std::string utf8_text(FuzzedDataProvider& in, std::size_t max_chars) {
    std::string out;
    std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, max_chars);
    for (std::size_t k = 0; k < n && in.remaining_bytes() > 0; ++k) {
        uint32_t cp;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: cp = in.ConsumeIntegralInRange<uint32_t>(0, 0x1F); break;
            case 1: cp = in.PickValueInArray<uint32_t>({'"', '\\', '/', 0x7F, 'u', '0'}); break;
            case 2: cp = in.ConsumeIntegralInRange<uint32_t>(0x80, 0x7FF); break;
            case 3: cp = in.ConsumeIntegralInRange<uint32_t>(0x800, 0xFFFF); break;
            case 4: cp = in.ConsumeIntegralInRange<uint32_t>(0x10000, 0x10FFFF); break;
            default: cp = in.ConsumeIntegralInRange<uint32_t>(0x20, 0x7E); break;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // no surrogates in UTF-8
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace fuzz

namespace fuzz {

// Upper-casing by the full Unicode rules, kept only as far as the harnesses
// compare with ASCII: a-z, and the characters whose upper-case form contains
// ASCII letters (from the Unicode case tables). Everything else is copied.
inline std::string upper_for_match(std::string_view s) {
    struct Entry {
        int32_t cp;
        const char* upper;
    };
    static constexpr Entry special[] = {
        {0x00DF, "SS"},        {0x0131, "I"},         {0x0149, "\xCA\xBCN"}, {0x017F, "S"},
        {0x01F0, "J\xCC\x8C"}, {0x1E96, "H\xCC\xB1"}, {0x1E97, "T\xCC\x88"}, {0x1E98, "W\xCC\x8A"},
        {0x1E99, "Y\xCC\x8A"}, {0x1E9A, "A\xCA\xBE"}, {0xFB00, "FF"},        {0xFB01, "FI"},
        {0xFB02, "FL"},        {0xFB03, "FFI"},       {0xFB04, "FFL"},       {0xFB05, "ST"},
        {0xFB06, "ST"},
    };
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        int32_t cp = decode_utf8(s, i);
        if (cp < 0) {
            out += s[i++];
            continue;
        }
        if (cp >= 'a' && cp <= 'z') {
            out += static_cast<char>(cp - 32);
            continue;
        }
        const char* repl = nullptr;
        for (const Entry& e : special)
            if (e.cp == cp) repl = e.upper;
        if (repl) out += repl;
        else out.append(s.substr(start, i - start));
    }
    return out;
}

}  // namespace fuzz
