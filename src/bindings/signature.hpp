// The parameter list of a callable, as the argument binder reads it. Free of
// the interpreter's headers, so that the C++ tests check it too.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace vellox::py {

inline constexpr std::size_t kMaxParams = 4;

// Parameters are positional-or-keyword, the first `positional_only` of them
// positional-only and the first `required` of them required; `var_keywords`
// collects unknown keywords into a dict. The number of names is checked
// against kMaxParams while compiling, by both constructors.
struct Signature {
    const char* full_name;  // "Sheet.cell()", "Book.__new__()", "get_letter_coordinate()"
    std::array<const char*, kMaxParams> names{};
    std::size_t count = 0;
    std::size_t required = 0;
    std::size_t positional_only = 0;
    bool var_keywords = false;

    // Names as a braced list. Evaluated only while compiling: a list that is
    // too long (or counts that do not fit it) makes the program ill-formed.
    consteval Signature(const char* full, std::initializer_list<const char*> params, std::size_t required_params,
                        std::size_t positional_only_params = 0, bool collects_keywords = false)
        : full_name(full),
          count(params.size()),
          required(required_params),
          positional_only(positional_only_params),
          var_keywords(collects_keywords) {
        if (params.size() > kMaxParams || required_params > params.size() || positional_only_params > params.size())
            throw "a signature has at most kMaxParams parameters";  // not a constant expression: a compile error
        std::size_t i = 0;
        for (const char* p : params) names[i++] = p;
    }
    // Names as an array whose size is known while compiling, with a name
    // made at run time.
    template <std::size_t N>
        requires(N <= kMaxParams)
    Signature(const char* full, const std::array<const char*, N>& params, std::size_t required_params)
        : full_name(full), count(N), required(required_params <= N ? required_params : N) {
        for (std::size_t i = 0; i < N; ++i) names[i] = params[i];
    }
    // Every field given, at run time (from a declaration); `count` must not
    // exceed kMaxParams.
    Signature(const char* full, const char* const* params, std::size_t n, std::size_t required_params,
              std::size_t positional_only_params, bool collects_keywords)
        : full_name(full),
          count(n <= kMaxParams ? n : kMaxParams),
          required(required_params),
          positional_only(positional_only_params),
          var_keywords(collects_keywords) {
        for (std::size_t i = 0; i < count; ++i) names[i] = params[i];
    }
};

}  // namespace vellox::py
