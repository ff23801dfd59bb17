// The binder's parameter lists: their length is bounded while compiling.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bindings/signature.hpp"

using vellox::py::kMaxParams;
using vellox::py::Signature;

namespace {

template <std::size_t N>
concept SignatureFromArray = requires(const std::array<const char*, N>& a) { Signature("f()", a, N); };

// An array of names longer than the binder holds does not compile.
static_assert(SignatureFromArray<1>);
static_assert(SignatureFromArray<kMaxParams>);
static_assert(!SignatureFromArray<kMaxParams + 1>);

constexpr Signature kBraced{"g()", {"a", "b", "c"}, 2, 1, true};
static_assert(kBraced.count == 3 && kBraced.required == 2 && kBraced.positional_only == 1 && kBraced.var_keywords);
static_assert(Signature{"h()", {}, 0}.count == 0);

TEST(Signature, ArrayNamesMadeAtRunTime) {
    const std::string full = std::string("Sheet") + ".find()";
    const std::array<const char*, 3> names{"regex", "row_stop", "cells"};
    Signature sig(full.c_str(), names, names.size());
    EXPECT_EQ(sig.count, 3u);
    EXPECT_EQ(sig.required, 3u);
    EXPECT_STREQ(sig.names[2], "cells");
    EXPECT_EQ(sig.names[3], nullptr);
    EXPECT_STREQ(sig.full_name, "Sheet.find()");
}

}  // namespace
