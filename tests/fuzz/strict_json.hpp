// A strict JSON reader for checking documents: RFC 8259 grammar, UTF-8 text
// only, no lone surrogate escapes, no duplicate object keys, and (for the
// compact documents it checks) no white space outside strings. Numbers keep
// their source text; strings keep both the decoded text and the source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_util.hpp"

namespace fuzz {

// One parsed value, with the fields used chosen by kind: boolean for Bool, text for String and
// Number, items for Array, and keys and values as parallel vectors for Object, where keys[k] names
// values[k].
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;         // decoded string, or a number's source text
    // A view into the reader's input, so it is only valid while that text lives.
    std::string_view source;  // a string's source, quotes included
    std::vector<Json> items;
    std::vector<std::string> keys;  // object members, in document order
    std::vector<Json> values;
};

class StrictJsonReader {
public:
    // Only a view of the text is kept, so the text must outlive the reader and every Json whose
    // source points into it.
    explicit StrictJsonReader(std::string_view s) : s_(s) {}

    // The value of the whole text, or nullopt-like false with `error` set.
    bool read(Json& out) {
        if (!value(out, 0)) return false;
        // No white space is skipped, so even a trailing newline after a complete value fails here.
        if (i_ != s_.size()) return fail("text after the value");
        return true;
    }
    const std::string& error() const { return error_; }
    // After a failure this is where reading stopped, which can be past the offending character
    // (hex4 consumes the bad digit).
    std::size_t offset() const { return i_; }

private:
    // Keeps only the first message, so an inner failure is not overwritten by an outer one (a bad
    // digit in a surrogate's second half stays "bad hex digit"). It always returns false, so
    // callers can write return fail(...).
    bool fail(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    // Consumes c only when it is the very next byte; with no white-space skipping, "[1, 2]" fails
    // at the space, which reaches number() as "bad number".
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool literal(std::string_view w) {
        // A truncated word such as "nul" at the end yields a shorter substring, so it fails as a
        // mismatch instead of reading past the end.
        if (s_.substr(i_, w.size()) != w) return fail("bad literal");
        i_ += w.size();
        return true;
    }

    bool value(Json& out, int depth) {
        // The root is depth 0 and each container element one deeper, which bounds the recursion on
        // hostile input.
        if (depth > 64) return fail("nested too deeply");
        if (i_ >= s_.size()) return fail("value expected");
        switch (s_[i_]) {
            case 'n': out.kind = Json::Null; return literal("null");
            case 't':
                out.kind = Json::Bool;
                out.boolean = true;
                return literal("true");
            case 'f':
                out.kind = Json::Bool;
                out.boolean = false;
                return literal("false");
            case '"': out.kind = Json::String; return string(out.text, &out.source);
            case '[': return array(out, depth);
            case '{': return object(out, depth);
            // Any byte not starting another kind lands here, so stray characters such as '}' or a
            // space report "bad number".
            default: out.kind = Json::Number; return number(out.text);
        }
    }

    bool array(Json& out, int depth) {
        out.kind = Json::Array;
        ++i_;
        // A trailing comma ("[1,]") is rejected because value() then sees ']' and fails in
        // number().
        if (eat(']')) return true;
        for (;;) {
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1)) return false;
            if (eat(']')) return true;
            if (!eat(',')) return fail("',' or ']' expected");
        }
    }

    bool object(Json& out, int depth) {
        out.kind = Json::Object;
        ++i_;
        if (eat('}')) return true;
        for (;;) {
            if (i_ >= s_.size() || s_[i_] != '"') return fail("key expected");
            std::string key;
            if (!string(key, nullptr)) return false;
            for (const auto& k : out.keys)
                if (k == key) return fail("duplicate key");
            if (!eat(':')) return fail("':' expected");
            out.keys.push_back(std::move(key));
            out.values.emplace_back();
            if (!value(out.values.back(), depth + 1)) return false;
            if (eat('}')) return true;
            if (!eat(',')) return fail("',' or '}' expected");
        }
    }

    bool hex4(uint32_t& v) {
        // Checks that four bytes remain before reading, then accepts hex digits of either case.
        if (i_ + 4 > s_.size()) return fail("short \\u escape");
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else return fail("bad hex digit");
        }
        return true;
    }

    bool string(std::string& out, std::string_view* source) {
        // start marks the opening quote; out is appended to, never cleared.
        std::size_t start = i_++;
        for (;;) {
            if (i_ >= s_.size()) return fail("unterminated string");
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                break;
            }
            if (c < 0x20) return fail("raw control character in string");
            if (c == '\\') {
                if (++i_ >= s_.size()) return fail("unterminated escape");
                char e = s_[i_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        uint32_t cp;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            uint32_t lo;
                            if (!eat('\\') || !eat('u') || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                                return fail("lone high surrogate");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return fail("unknown escape");
                }
                continue;
            }
            std::size_t at = i_;
            // Raw bytes are checked one strict UTF-8 sequence at a time and copied unchanged.
            if (decode_utf8(s_, i_) < 0) return fail("invalid UTF-8 in string");
            out.append(s_.substr(at, i_ - at));
        }
        // The source runs from the opening quote to just past the closing one, so both quotes are
        // included.
        if (source) *source = s_.substr(start, i_ - start);
        return true;
    }

    // RFC 8259 numbers only: no leading '+', "01" fails as a leading zero, and "1." or "1e" fail
    // for missing digits. The text is stored verbatim, so "1E+05" keeps its spelling.
    bool number(std::string& out) {
        std::size_t start = i_;
        auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
        eat('-');
        if (eat('0')) {
            if (digit()) return fail("leading zero");
        } else {
            if (!digit()) return fail("bad number");
            while (digit()) ++i_;
        }
        if (eat('.')) {
            if (!digit()) return fail("no digits after '.'");
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            // Accepts at most one sign, either '+' or '-'.
            if (!eat('+')) eat('-');
            if (!digit()) return fail("no exponent digits");
            while (digit()) ++i_;
        }
        out.assign(s_.substr(start, i_ - start));
        return true;
    }

    std::string_view s_;
    // The cursor into s_, advanced only forward; every check compares it with s_.size() before
    // indexing.
    std::size_t i_ = 0;
    std::string error_;
};

}  // namespace fuzz
