// Readable names for the cases of parametrized tests, so that ctest and the
// test output list "Values/Parse.KindAndTextForm/12_2147483648" rather than a
// dump of the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace cases {

// A test name from any text: letters and digits kept, every other byte '_',
// at most 40 of them; "empty" for no text.
inline std::string readable_name(std::string_view text) {
    if (text.empty()) return "empty";
    std::string out(text.substr(0, 40));
    for (char& c : out) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) c = '_';
    }
    return out;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for cases that are structs:
// the case's number (names must be unique) and the text of one of its fields,
// as in `cases::Names<&ParseCase::text>()`.
template <auto Field>
struct Names {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::to_string(info.index) + "_" + readable_name(info.param.*Field);
    }
};

}  // namespace cases
