// The messages of patterns that refer to a group that does not exist: each
// names the group as the pattern wrote it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "model/structs/finder/regex.hpp"
#include "param_names.hpp"

using vellox::Pattern;
using vellox::PatternError;

namespace {

// One case: a pattern with a group reference that cannot resolve, and the exact text that
// compiling it must throw.
struct Case {
    const char* pattern;
    const char* message;
};

// the case as gtest shows it in a failure: its text, not its bytes
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

// Compiles the pattern and returns the PatternError's text. If it compiles, it returns
// "(compiled)", so that case fails with a readable value. Exceptions of any other type leave the
// function, and gtest reports them.
std::string message_of(const char* pattern) {
    try {
        // Only the constructor's throw matters here, and the object is never used. The second
        // argument is the flag that makes "total" match "TOTAL" in the records tests.
        Pattern p(pattern, true);
    } catch (const PatternError& e) {
        return e.what();
    }
    return "(compiled)";
}

// Each case arrives through GetParam() as a Case, and PrintTo shows it in failures as its pattern
// text.
class MissingGroup : public ::testing::TestWithParam<Case> {};

// Compares the whole message, so both the prefix and the group as written, with its sign or name,
// must match.
TEST_P(MissingGroup, NamesTheGroup) { EXPECT_EQ(message_of(GetParam().pattern), GetParam().message); }

// The three prefixes that every expected message below begins with: numbered references, named or
// relative references, and subroutine calls.
const std::string kBackref = "Error compiling regex: Invalid back reference to group ";
const std::string kName = "Error compiling regex: Invalid group name in back reference: ";
const std::string kCall = "Error compiling regex: Subroutine call target not found at position ";

// Names come from the case's index and its pattern. For example, case 1, whose bytes are a,
// backslash, g, 2, becomes "1_a_g2". The later cases put the missing reference after a class, a
// quoted span, a defined group or an inline flag, and the message must still name it.
INSTANTIATE_TEST_SUITE_P(
    Messages, MissingGroup,
    ::testing::Values(Case{"(?(1)a|b)", "Error compiling regex: Invalid back reference to group 1"},
                      Case{"a\\g2", "Error compiling regex: Invalid back reference to group 2"},
                      Case{"(?(-1)a)", "Error compiling regex: Invalid group name in back reference: -1"},
                      Case{"(?(+1)a)", "Error compiling regex: Invalid group name in back reference: +1"},
                      Case{"(a)\\2", "Error compiling regex: Invalid back reference to group 2"},
                      Case{"(a)\\g{-2}", "Error compiling regex: Invalid group name in back reference: -2"},
                      Case{"a\\g-1", "Error compiling regex: Invalid group name in back reference: -1"},
                      Case{"\\g{2}", "Error compiling regex: Invalid back reference to group 2"},
                      Case{"\\k<nm>", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"\\k'nm'", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"\\k{nm}", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"(?P=nm)", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"(?(<nm>)a)", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"(?('nm')a)", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"(?(nm)a)", "Error compiling regex: Invalid group name in back reference: nm"},
                      Case{"(?(R1)a)", "Error compiling regex: Invalid back reference to group 1"},
                      Case{"(?&nm)", "Error compiling regex: Subroutine call target not found at position 7: nm"},
                      Case{"(?P>nm)", "Error compiling regex: Subroutine call target not found at position 8: nm"},
                      Case{"(?1)", "Error compiling regex: Subroutine call target not found at position 7: 1"},
                      Case{"(?-1)", "Error compiling regex: Subroutine call target not found at position 8: -1"},
                      Case{"(?+1)", "Error compiling regex: Subroutine call target not found at position 8: +1"},
                      Case{"\\g<2>", "Error compiling regex: Subroutine call target not found at position 8: 2"},
                      Case{"\\g<-1>", "Error compiling regex: Subroutine call target not found at position 6: -1"},
                      Case{"\\g'nm'", "Error compiling regex: Subroutine call target not found at position 7: nm"},
        // references inside classes, quotes and after other references
                      Case{"[\\g1](a)\\g{3}", "Error compiling regex: Invalid back reference to group 3"},
                      Case{"\\Q\\k<x>\\E(?<y>a)\\k<z>",
                           "Error compiling regex: Invalid group name in back reference: z"},
                      Case{"(a)(?(1)b|c)\\g{-5}", "Error compiling regex: Invalid group name in back reference: -5"},
                      Case{"(?i)(?(2)a)", "Error compiling regex: Invalid back reference to group 2"},
                      Case{"(é)\\k<ü>", "Error compiling regex: Invalid group name in back reference: ü"}),
    cases::Names<&Case::pattern>());

}  // namespace
