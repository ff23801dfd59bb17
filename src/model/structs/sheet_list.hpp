// The ordered list of sheets of a workbook (a Book or a Service).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/structs/document.hpp"
#include "model/structs/sheet.hpp"

namespace vellox {

// The sheet at `index` of a list of sheets; null outside 0 .. size-1.
SheetRef sheet_at(const std::vector<SheetRef>& sheets, int32_t index) noexcept;

class SheetList final : public Counted {
public:
    mutable RwLock lock;

    SheetRef add_sheet(std::string name, std::string state);
    // Appends a copy of `source` sharing its cells and comments, named
    // "Sheet " followed by the new number of sheets.
    SheetRef copy_sheet(const SheetRecord& source);
    std::vector<SheetRef> snapshot() const;
    SheetRef at(int32_t index) const;  // null outside 0 .. count-1
    SheetRef find_by_name(std::string_view name) const;
    std::size_t count() const;
    // Appends sheets that nothing else refers to yet (a loaded document).
    void append(std::vector<SheetRef> sheets);

    // The document JSON of the whole list, under the list's read lock.
    void write_json(JsonWriter& w) const;
    std::string to_json() const;

private:
    std::vector<SheetRef> sheets_;
};

}  // namespace vellox
