// Fuzzes the pattern compile and its error mapping: any text either compiles
// (and then matches subjects without failing) or raises PatternError whose
// message is one of the documented forms, with the offset counted in the
// compiled text (the caller's pattern behind "(?i)").
#include <cstring>
#include <exception>

#include "fuzz_util.hpp"
#include "model/structs/finder/regex.hpp"

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Details that are the whole rest of the message, and details that are
// followed by a variable part.
constexpr std::string_view kParsingExact[] = {
    "Opening parenthesis without closing parenthesis",
    "Invalid repeat syntax",
    "Pattern too deeply nested",
    "Backslash without following character",
    "Unicode escape not closed",
    "Invalid hex escape",
    "Invalid codepoint for hex or unicode escape",
    "Invalid character class",
    "Disabling Unicode not supported",
    "Invalid back reference",
    "Target of repeat operator is invalid",
    "Could not parse group name",
};
constexpr std::string_view kParsingPrefix[] = {
    "General parsing error: ",
    "Invalid escape: ",
    "Unknown group flag: ",
    "Invalid group name in back reference: ",
};
constexpr std::string_view kCompilingExact[] = {
    "Look-behind assertion without constant size",
    "Variable-length lookbehind requires the 'variable-lookbehinds' feature",
    "Numbered backref/call not allowed because named group was used, use a named backref instead",
    "Could not parse group name",
};
constexpr std::string_view kCompilingPrefix[] = {
    "Regex error: ",
    "Failed to build reverse DFA for variable-length lookbehind: ",
    "Regex uses currently unimplemented feature: ",
    "Invalid group name in back reference: ",
};

// The variable part after a prefix is the engine's wording or a piece of the
// pattern, so only the prefix is checked.
bool detail_in(std::string_view d, const auto& exact, const auto& prefixes) {
    for (std::string_view e : exact)
        if (d == e) return true;
    for (std::string_view p : prefixes)
        if (starts_with(d, p)) return true;
    return false;
}

// Checks the message against the two documented forms; returns the offset of
// a parsing error, or -1 for the other form.
long check_message(std::string_view m, std::size_t compiled_size) {
    constexpr std::string_view parsing = "Parsing error at position ";
    constexpr std::string_view compiling = "Error compiling regex: ";
    if (starts_with(m, parsing)) {
        std::string_view rest = m.substr(parsing.size());
        std::size_t colon = rest.find(": ");
        FUZZ_CHECK(colon != std::string_view::npos && all_digits(rest.substr(0, colon)), m);
        long offset = std::stol(std::string(rest.substr(0, colon)));
        FUZZ_CHECK(static_cast<std::size_t>(offset) <= compiled_size, m);
        FUZZ_CHECK(detail_in(rest.substr(colon + 2), kParsingExact, kParsingPrefix), m);
        return offset;
    }
    FUZZ_CHECK(starts_with(m, compiling), m);
    std::string_view d = m.substr(compiling.size());
    constexpr std::string_view backref = "Invalid back reference to group ";
    constexpr std::string_view call = "Subroutine call target not found at position ";
    if (starts_with(d, backref)) {
        FUZZ_CHECK(all_digits(d.substr(backref.size())), m);
    } else if (starts_with(d, call)) {
        std::string_view rest = d.substr(call.size());
        std::size_t colon = rest.find(": ");
        FUZZ_CHECK(colon != std::string_view::npos && all_digits(rest.substr(0, colon)), m);
    } else {
        FUZZ_CHECK(detail_in(d, kCompilingExact, kCompilingPrefix), m);
    }
    return -1;
}

struct Outcome {
    bool compiled = false;
    long offset = -1;  // of a parsing error
    bool size_limit = false;  // the compiled program outgrew the engine's limits
};

Outcome compile_and_match(std::string_view pattern, bool case_insensitive, std::string_view subject) {
    Outcome o;
    try {
        vellox::Pattern p(pattern, case_insensitive);
        o.compiled = true;
        // subjects are the text forms of values: valid UTF-8
        if (fuzz::valid_utf8(subject)) (void)p.search(subject);
        if (fuzz::valid_utf8(pattern)) (void)p.search(pattern);
        (void)p.search("");
    } catch (const vellox::PatternError& e) {
        o.offset = check_message(e.what(), pattern.size() + (case_insensitive ? 4 : 0));
        o.size_limit = starts_with(e.what(), "Error compiling regex: Regex error: ");
    } catch (const std::exception& e) {
        fuzz::fail("the compile threw something other than PatternError", e.what());
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string pattern = in.ConsumeRandomLengthString(512);
    std::string subject = in.ConsumeRemainingBytesAsString();
    Outcome ci = compile_and_match(pattern, true, subject);
    Outcome cs = compile_and_match(pattern, false, subject);
    // "(?i)" in front changes neither whether a pattern compiles nor where a
    // syntax error is, apart from the four characters. Start-of-pattern
    // options ("(*UTF)" and the like) are only read at the very start, so
    // the prefix rightly turns them into errors; and caseless matching makes
    // a larger program ("S" matches S, s and U+017F), which can pass the
    // engine's size limits where the case-sensitive one does not.
    if (!starts_with(pattern, "(*") && !ci.size_limit && !cs.size_limit) {
        FUZZ_CHECK(ci.compiled == cs.compiled, pattern);
        if (ci.offset >= 0 && cs.offset >= 0) FUZZ_CHECK(ci.offset == cs.offset + 4, pattern);
    }
    return 0;
}
