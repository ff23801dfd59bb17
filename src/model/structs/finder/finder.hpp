// The Finder record: an ordered, fixed set of sheets searched by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/structs/finder/regex.hpp"
#include "model/structs/sheet.hpp"

namespace vellox {

class FinderRecord final : public Counted {
public:
    explicit FinderRecord(std::vector<SheetRef> sheets) : sheets_(std::move(sheets)) {}

    mutable RwLock lock;

    std::vector<SheetRef> sheets() const;
    std::size_t count() const;
    SheetRef at(int32_t index) const;
    SheetRef find_by_name(std::string_view name) const;
    // The pattern is used as given (no case-insensitive prefix).
    SheetRef find_by_pattern(const Pattern& pattern) const;
    std::vector<SheetRef> with_names(const std::vector<std::string>& names) const;
    std::vector<SheetRef> without_names(const std::vector<std::string>& names) const;

private:
    std::vector<SheetRef> sheets_;
};

}  // namespace vellox
