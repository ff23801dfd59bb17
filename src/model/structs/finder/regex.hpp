// Regular expressions on PCRE2: compiled once per call, shared read-only by
// the workers, each worker matching with its own match data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

    // False when `subject` lacks what every match of the pattern needs, as
    // PCRE2 reports it for the compiled pattern: a minimum length, a first
    // code unit (at the start, for an anchored pattern) and a code unit that
    // must occur. A cheap test that spares the matcher most subjects that
    // cannot match; true says nothing.
    bool may_match(std::string_view subject) const noexcept {
        if (subject.size() < min_length_) return false;
        if (first_known_) {
            // min_length_ > 0 here: the subject is not empty
            if (anchored_) {
                if (!first_has(static_cast<unsigned char>(subject[0]))) return false;
            } else {
                bool found = false;
                for (char ch : subject)
                    if (first_has(static_cast<unsigned char>(ch))) {
                        found = true;
                        break;
                    }
                if (!found) return false;
            }
        }
        if (required_ >= 0) {
            if (subject.empty()) return false;
            const void* p = std::memchr(subject.data(), required_, subject.size());
            if (!p && (required_other_ < 0 || !std::memchr(subject.data(), required_other_, subject.size())))
                return false;
        }
        return true;
    }

    // False when no text made only of the bytes of `alphabet` can match.
    bool may_match_over(std::string_view alphabet) const noexcept;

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
    bool first_has(unsigned char c) const noexcept { return (first_[c >> 6] >> (c & 63)) & 1; }
    void read_prefilter();

    void* code_;  // pcre2_code_8
    bool jit_ = false;
    // What may_match tests: every match is at least min_length_ characters
    // (so as many bytes) long; when first_known_, it starts with a byte of
    // first_ (a bit per byte value), at the start of the subject when
    // anchored_; when required_ >= 0, the subject holds that byte (or
    // required_other_, its other case).
    std::size_t min_length_ = 0;
    bool first_known_ = false;
    bool anchored_ = false;
    uint64_t first_[4] = {};
    int required_ = -1;
    int required_other_ = -1;
};

// Work budget of one match attempt, in backtracking steps.
inline constexpr unsigned kMatchLimit = 1000000;

}  // namespace vellox
