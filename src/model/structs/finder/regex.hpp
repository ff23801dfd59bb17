// Regular expressions on PCRE2: compiled once per call, shared read-only by
// the workers, each worker matching with its own match data.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vellox {

// A pattern that does not compile; the message is the one callers see.
class PatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Pattern {
public:
    // Compiles `pattern` in UTF mode with Unicode properties, behind "(?i)"
    // when `case_insensitive`; throws PatternError. "$" matches only at the
    // very end of the text (not before a final newline) unless the pattern
    // turns on multi-line mode.
    Pattern(std::string_view pattern, bool case_insensitive);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // True when the pattern matches somewhere in `subject` (valid UTF-8).
    // A match that runs out of its work budget counts as no match.
    bool search(std::string_view subject) const noexcept;

    // The pattern with the calling thread's match data at hand, for a run of
    // matches on one thread.
    class Matcher {
    public:
        bool search(std::string_view subject) const noexcept;
    private:
        friend class Pattern;
        Matcher(const Pattern& p, void* state) : pattern_(p), state_(state) {}
        const Pattern& pattern_;
        void* state_;
    };
    Matcher matcher() const noexcept;

private:
    void* code_;  // pcre2_code_8
    bool jit_ = false;
};

// Work budget of one match attempt, in backtracking steps.
inline constexpr unsigned kMatchLimit = 1000000;

}  // namespace vellox
