// Sheet list operations; the list lock is always taken before a sheet's.
#include "model/structs/sheet_list.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/structs/document.hpp"

namespace vellox {

SheetRef SheetList::add_sheet(std::string name, std::string state) {
    WriteGuard g(lock);
    auto sheet = make_ref<SheetRecord>(std::move(name), std::move(state));
    sheets_.push_back(sheet);
    return sheet;
}

SheetRef SheetList::copy_sheet(const SheetRecord& source) {
    WriteGuard g(lock);
    sheets_.reserve(sheets_.size() + 1);
    // The reserve above makes the push_back unable to fail after the copy is made. The name counts
    // the new sheet, so a list of two sheets gets "Sheet 3".
    SheetRef copy = source.copy_shared("Sheet " + std::to_string(sheets_.size() + 1));
    sheets_.push_back(copy);
    return copy;
}

// Copies the references under the read lock. Sheets added later do not appear in this snapshot.
std::vector<SheetRef> SheetList::snapshot() const {
    ReadGuard g(lock);
    return sheets_;
}

SheetRef sheet_at(const std::vector<SheetRef>& sheets, int32_t index) noexcept {
    // A negative index or one at or past the size gives a null reference. For example, index 3 of
    // three sheets gives null.
    if (index < 0 || static_cast<std::size_t>(index) >= sheets.size()) return {};
    return sheets[static_cast<std::size_t>(index)];
}

SheetRef SheetList::at(int32_t index) const {
    ReadGuard g(lock);
    return sheet_at(sheets_, index);
}

SheetRef SheetList::find_by_name(std::string_view name) const {
    ReadGuard g(lock);
    for (const SheetRef& s : sheets_) {
        // Takes each sheet's lock while holding the list's. The first sheet with a matching name
        // wins, and no match gives null.
        ReadGuard sg(s->lock);
        if (s->name_locked() == name) return s;
    }
    return {};
}

std::size_t SheetList::count() const {
    ReadGuard g(lock);
    return sheets_.size();
}

void SheetList::append(std::vector<SheetRef> sheets) {
    WriteGuard g(lock);
    // Reserves first, so the moves below cannot reallocate partway through.
    sheets_.reserve(sheets_.size() + sheets.size());
    for (SheetRef& s : sheets) sheets_.push_back(std::move(s));
}

void SheetList::write_json(JsonWriter& w) const {
    ReadGuard g(lock);
    // Holds the read lock for the whole write, so the list cannot change while it is being
    // written.
    write_document(w, sheets_);
}

std::string SheetList::to_json() const {
    StringOutput out;
    JsonWriter w(out);
    write_json(w);
    return out.take();
}

}  // namespace vellox
