// PCRE2 wrapper: compile with error messages in the searches' own wording,
// and bounded matching with per-thread match data.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "model/structs/finder/regex.hpp"

#include <pcre2.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <memory>
#include <optional>
#include <vector>

namespace vellox {
namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? "unknown error " + std::to_string(code)
                 : std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

// The text of the escape sequence starting with the backslash before `offset`.
std::string escape_at(std::string_view text, std::size_t offset) {
    std::size_t b = text.rfind('\\', offset > 0 ? offset - 1 : 0);
    if (b == std::string_view::npos) return std::string(text.substr(std::min(offset, text.size()), 1));
    std::size_t e = b + 2;
    while (e < text.size() && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) ++e;
    return std::string(text.substr(b, std::min(e, text.size()) - b));
}

// A reference to a group in a pattern: a backreference ("\2", "\g{-1}",
// "\k<name>", "(?P=name)"), a subroutine call ("(?1)", "(?-1)", "(?&name)",
// "\g<name>") or the group tested by a condition ("(?(1)", "(?(<name>)").
struct GroupReference {
    enum Kind { Backreference, Call, Condition } kind;
    std::size_t start, end;  // of the whole construct
    std::string target;      // the group's name or number as written, sign included
};

bool word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (static_cast<unsigned char>(c) & 0x80);
}
bool digit(char c) { return c >= '0' && c <= '9'; }

// Every group reference of `text`, in order. A light scan: escapes, \Q..\E
// quotes, character classes and comments are stepped over so that their
// contents are not taken for references.
std::vector<GroupReference> group_references(std::string_view t) {
    std::vector<GroupReference> out;
    const std::size_t n = t.size();
    auto at = [&](std::size_t i) { return i < n ? t[i] : '\0'; };
    // the text from `from` up to the delimiter `close`; the end is past it
    auto delimited = [&](std::size_t from, char close, std::size_t& end) {
        std::size_t e = t.find(close, from);
        if (e == std::string_view::npos) e = n;
        end = std::min(e + 1, n);
        return std::string(t.substr(from, e - from));
    };
    // an optionally signed number from `from`; its end in `end`
    auto number = [&](std::size_t from, std::size_t& end) {
        std::size_t e = from;
        if (at(e) == '+' || at(e) == '-') ++e;
        while (digit(at(e))) ++e;
        end = e;
        return std::string(t.substr(from, e - from));
    };
    auto closing = [](char open) { return open == '<' ? '>' : open == '{' ? '}' : open; };
    bool in_class = false;
    for (std::size_t i = 0; i < n;) {
        char c = t[i];
        if (c == '\\') {
            char d = at(i + 1);
            if (in_class || i + 1 >= n) {
                i += 2;
                continue;
            }
            if (d == 'Q') {
                std::size_t e = t.find("\\E", i + 2);
                i = e == std::string_view::npos ? n : e + 2;
                continue;
            }
            std::size_t end = i + 2;
            if (digit(d) && d != '0') {
                std::string num = number(i + 1, end);
                out.push_back({GroupReference::Backreference, i, end, num});
            } else if (d == 'g' && (at(i + 2) == '<' || at(i + 2) == '\'')) {
                std::string name = delimited(i + 3, closing(at(i + 2)), end);
                out.push_back({GroupReference::Call, i, end, name});
            } else if (d == 'g' && at(i + 2) == '{') {
                std::string name = delimited(i + 3, '}', end);
                out.push_back({GroupReference::Backreference, i, end, name});
            } else if (d == 'g') {
                std::string num = number(i + 2, end);
                out.push_back({GroupReference::Backreference, i, end, num});
            } else if (d == 'k' && (at(i + 2) == '<' || at(i + 2) == '\'' || at(i + 2) == '{')) {
                std::string name = delimited(i + 3, closing(at(i + 2)), end);
                out.push_back({GroupReference::Backreference, i, end, name});
            }
            i = std::max(end, i + 2);
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            ++i;
            continue;
        }
        if (c == '[') {
            in_class = true;
            ++i;
            if (at(i) == '^') ++i;
            if (at(i) == ']') ++i;  // a leading "]" is a member
            continue;
        }
        if (c != '(' || at(i + 1) != '?') {
            ++i;
            continue;
        }
        char d = at(i + 2);
        std::size_t end = i + 3;
        if (d == '#') {
            delimited(i + 3, ')', end);
        } else if (d == '&') {
            out.push_back({GroupReference::Call, i, 0, delimited(i + 3, ')', end)});
            out.back().end = end;
        } else if (d == 'P' && at(i + 3) == '>') {
            out.push_back({GroupReference::Call, i, 0, delimited(i + 4, ')', end)});
            out.back().end = end;
        } else if (d == 'P' && at(i + 3) == '=') {
            out.push_back({GroupReference::Backreference, i, 0, delimited(i + 4, ')', end)});
            out.back().end = end;
        } else if (digit(d) || ((d == '+' || d == '-') && digit(at(i + 3)))) {
            std::string num = number(i + 2, end);
            out.push_back({GroupReference::Call, i, end, num});
        } else if (d == '(') {
            std::size_t k = i + 3;
            char e = at(k);
            std::string name;
            if (e == '<' || e == '\'') {
                name = delimited(k + 1, closing(e), end);
            } else if (e == 'R' && at(k + 1) == '&') {
                name = delimited(k + 2, ')', end);
            } else if (e == 'R' && digit(at(k + 1))) {
                name = number(k + 1, end);
            } else if (digit(e) || e == '+' || e == '-') {
                name = number(k, end);
            } else if (word_char(e)) {
                name = delimited(k, ')', end);
            }
            if (!name.empty()) out.push_back({GroupReference::Condition, i, end, name});
        }
        i += 2;  // the group's contents are scanned as well
    }
    return out;
}

// The group that a "reference to non-existent subpattern" error at `offset`
// names: the reference whose text holds the offset (the last one that
// starts before it, for nested constructs).
std::optional<GroupReference> reference_at(std::string_view text, std::size_t offset) {
    std::optional<GroupReference> found;
    for (GroupReference& r : group_references(text))
        if (r.start <= offset && offset <= r.end) found = std::move(r);
    return found;
}

// The group name (or number) around `offset`, when no reference holds it.
std::string name_around(std::string_view text, std::size_t offset) {
    std::size_t e = std::min(offset, text.size()), b = e;
    while (b > 0 && word_char(text[b - 1])) --b;
    while (e < text.size() && word_char(text[e])) ++e;
    return std::string(text.substr(b, e - b));
}

// Compile errors: syntax errors say where; errors found while building the
// program say what. Codes without a detail of their own carry PCRE2's text.
std::string describe(int code, std::size_t offset, std::string_view text) {
    std::string at = "Parsing error at position " + std::to_string(offset) + ": ";
    const std::string compiling = "Error compiling regex: ";
    switch (code) {
        case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
        case PCRE2_ERROR_MISSING_CONDITION_CLOSING: return at + "Opening parenthesis without closing parenthesis";
        case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER:
        case PCRE2_ERROR_QUANTIFIER_TOO_BIG: return at + "Invalid repeat syntax";
        case PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP:
        case PCRE2_ERROR_PARENTHESES_STACK_CHECK:
        case PCRE2_ERROR_QUERY_BARJX_NEST_TOO_DEEP:
        case PCRE2_ERROR_PATTERN_TOO_COMPLICATED: return at + "Pattern too deeply nested";
        case PCRE2_ERROR_END_BACKSLASH:
        case PCRE2_ERROR_END_BACKSLASH_C: return at + "Backslash without following character";
        case PCRE2_ERROR_UNKNOWN_ESCAPE:
        case PCRE2_ERROR_UNSUPPORTED_ESCAPE_SEQUENCE:
        case PCRE2_ERROR_ESCAPE_INVALID_IN_CLASS: return at + "Invalid escape: " + escape_at(text, offset);
        case PCRE2_ERROR_BACKSLASH_O_MISSING_BRACE: return at + "Unicode escape not closed";
        case PCRE2_ERROR_INVALID_HEXADECIMAL:
        case PCRE2_ERROR_MISSING_OCTAL_OR_HEX_DIGITS:
        case PCRE2_ERROR_INVALID_OCTAL: return at + "Invalid hex escape";
        case PCRE2_ERROR_CODE_POINT_TOO_BIG:
        case PCRE2_ERROR_UNICODE_DISALLOWED_CODE_POINT:
        case PCRE2_ERROR_BACKSLASH_U_CODE_POINT_TOO_BIG:
        case PCRE2_ERROR_OCTAL_BYTE_TOO_BIG: return at + "Invalid codepoint for hex or unicode escape";
        case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
        case PCRE2_ERROR_CLASS_RANGE_ORDER:
        case PCRE2_ERROR_CLASS_INVALID_RANGE:
        case PCRE2_ERROR_POSIX_CLASS_NOT_IN_CLASS:
        case PCRE2_ERROR_UNKNOWN_POSIX_CLASS:
        case PCRE2_ERROR_POSIX_NO_SUPPORT_COLLATING: return at + "Invalid character class";
        case PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY:
        case PCRE2_ERROR_BAD_OPTIONS:
        case PCRE2_ERROR_INVALID_HYPHEN_IN_OPTIONS:
            return at + "Unknown group flag: " + std::string(text.substr(std::min(offset, text.size()), 1));
        case PCRE2_ERROR_UTF_IS_DISABLED:
        case PCRE2_ERROR_UCP_IS_DISABLED: return at + "Disabling Unicode not supported";
        case PCRE2_ERROR_ZERO_RELATIVE_REFERENCE:
        case PCRE2_ERROR_BAD_RELATIVE_REFERENCE:
        case PCRE2_ERROR_BACKSLASH_G_SYNTAX:
        case PCRE2_ERROR_BACKSLASH_K_SYNTAX: return at + "Invalid back reference";
        case PCRE2_ERROR_QUANTIFIER_INVALID: return at + "Target of repeat operator is invalid";
        case PCRE2_ERROR_SUBPATTERN_NAME_EXPECTED:
        case PCRE2_ERROR_MISSING_NAME_TERMINATOR:
        case PCRE2_ERROR_INVALID_SUBPATTERN_NAME:
        case PCRE2_ERROR_SUBPATTERN_NAME_TOO_LONG: return at + "Could not parse group name";
        case PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH:
        case PCRE2_ERROR_LOOKBEHIND_TOO_COMPLICATED:
        case PCRE2_ERROR_LOOKBEHIND_TOO_LONG: return compiling + "Look-behind assertion without constant size";
        case PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE: {
            // a missing group: by number for a backreference, by name for a call
            std::optional<GroupReference> ref = reference_at(text, offset);
            std::string name = ref ? ref->target : name_around(text, offset);
            if (ref && ref->kind == GroupReference::Call)
                return compiling + "Subroutine call target not found at position " + std::to_string(offset) + ": " +
                       name;
            bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
            if (numeric) return compiling + "Invalid back reference to group " + name;
            return compiling + "Invalid group name in back reference: " + name;
        }
        case PCRE2_ERROR_SUBPATTERN_NAMES_MISMATCH:
        case PCRE2_ERROR_DUPLICATE_SUBPATTERN_NAME:
            return compiling +
                   "Numbered backref/call not allowed because named group was used, use a named backref instead";
        case PCRE2_ERROR_SUBPATTERN_NUMBER_TOO_BIG:
        case PCRE2_ERROR_TOO_MANY_CAPTURES:
        case PCRE2_ERROR_TOO_MANY_NAMED_SUBPATTERNS:
        case PCRE2_ERROR_PATTERN_TOO_LARGE:
        case PCRE2_ERROR_HEAP_FAILED:
        case PCRE2_ERROR_PATTERN_STRING_TOO_LONG: return compiling + "Regex error: " + pcre2_message(code);
        default: return at + "General parsing error: " + pcre2_message(code);
    }
}

// Per-thread matching state: match data for one match, a match context with
// the work budget, and a JIT stack large enough for deep patterns.
struct MatchState {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);

    MatchState() {
        pcre2_set_match_limit(context, kMatchLimit);
        pcre2_set_depth_limit(context, kMatchLimit);
        if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~MatchState() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
};

MatchState& match_state() {
    thread_local MatchState state;
    return state;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, bool case_insensitive) {
    std::string text = case_insensitive ? "(?i)" + std::string(pattern) : std::string(pattern);
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                         PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
    if (!compiled) throw PatternError(describe(code, offset, text));
    code_ = compiled;
    jit_ = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
    read_prefilter();
}

namespace {

// The other ASCII case of an ASCII letter; -1 for any other byte. PCRE2
// reports a caseless first or required code unit in one case only, and
// (in UTF mode) only for a character whose other cases are ASCII as well:
// one with more (k, s) comes as a bitmap of first code units instead.
int other_ascii_case(uint32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 'a');
    return -1;
}

}  // namespace

void Pattern::read_prefilter() {
    auto* code = static_cast<const pcre2_code*>(code_);
    uint32_t min_length = 0, options = 0, first_type = 0, last_type = 0;
    pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &min_length);
    pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &options);
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
    pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &last_type);
    min_length_ = min_length;
    // automatically anchored patterns (a leading ^ or \A) carry the option
    anchored_ = (options & PCRE2_ANCHORED) != 0;
    auto add_first = [&](uint32_t c) {
        if (c < 256) first_[c >> 6] |= uint64_t{1} << (c & 63);
    };
    if (first_type == 1) {
        uint32_t unit = 0;
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
        add_first(unit);
        if (int o = other_ascii_case(unit); o >= 0) add_first(static_cast<uint32_t>(o));
        first_known_ = unit < 256;
    } else if (first_type == 0) {
        const uint8_t* bits = nullptr;
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bits);
        if (bits) {
            for (uint32_t c = 0; c < 256; ++c)
                if (bits[c / 8] & (1u << (c % 8))) add_first(c);
            first_known_ = true;
        }
    }
    // a pattern that may match an empty string has no first code unit; the
    // subject test relies on it
    if (min_length_ == 0) first_known_ = false;
    if (last_type == 1) {
        uint32_t unit = 0;
        pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &unit);
        if (unit < 256) {
            required_ = static_cast<int>(unit);
            required_other_ = other_ascii_case(unit);
        }
    }
}

bool Pattern::may_match_over(std::string_view alphabet) const noexcept {
    auto in_alphabet = [&](int c) { return c >= 0 && alphabet.find(static_cast<char>(c)) != std::string_view::npos; };
    if (first_known_) {
        bool any = false;
        for (char c : alphabet) any = any || first_has(static_cast<unsigned char>(c));
        if (!any) return false;
    }
    if (required_ >= 0 && !in_alphabet(required_) && !in_alphabet(required_other_)) return false;
    return true;
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool Pattern::search(std::string_view subject) const noexcept { return matcher().search(subject); }

Pattern::Matcher Pattern::matcher() const noexcept { return Matcher(*this, &match_state()); }

bool Pattern::Matcher::search(std::string_view subject) const noexcept {
    if (!pattern_.may_match(subject)) return false;
    auto& st = *static_cast<MatchState*>(state_);
    if (!st.data || !st.context) return false;
    auto* code = static_cast<const pcre2_code*>(pattern_.code_);
    auto s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pattern_.jit_ ? pcre2_jit_match(code, s, subject.size(), 0, 0, st.data, st.context)
                           : pcre2_match(code, s, subject.size(), 0, PCRE2_NO_UTF_CHECK, st.data, st.context);
    return rc >= 0;
}

}  // namespace vellox
