// Sheet searches of the Finder: scans in Finder order on the pool.
#include "model/structs/finder/finder.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model/structs/sheet_list.hpp"
#include "model/sync/pool.hpp"

namespace vellox {
namespace {

template <class Pred>
bool name_matches(const SheetRecord& s, Pred& pred) {
    ReadGuard g(s.lock);
    return pred(s.name_locked());
}

template <class Pred>
SheetRef first_sheet(const std::vector<SheetRef>& sheets, Pred pred) {
    // best holds the lowest matching index found so far; the maximum size_t stands for no match,
    // and best only ever decreases.
    std::atomic<std::size_t> best{std::numeric_limits<std::size_t>::max()};
    parallel_chunks(sheets.size(), [&](std::size_t, std::size_t b, std::size_t e) {
        // A chunk stops once i reaches best, because no later index can beat a match already
        // found; it also returns after its own first match, since every later match in the chunk
        // has a larger index.
        for (std::size_t i = b; i < e && i < best.load(std::memory_order_relaxed); ++i) {
            if (name_matches(*sheets[i], pred)) {
                std::size_t cur = best.load(std::memory_order_relaxed);
                // Retries only while i is below the stored value, so if chunks find 7 and 3 in
                // either order, best ends at 3.
                while (i < cur && !best.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {}
                return;
            }
        }
    });
    std::size_t b = best.load();
    // When no sheet matched, b is still the maximum, so an empty SheetRef is returned.
    return b < sheets.size() ? sheets[b] : SheetRef();
}

template <class Pred>
std::vector<SheetRef> sheets_where(const std::vector<SheetRef>& sheets, Pred pred) {
    // char rather than bool, because vector<bool> packs bits and chunks writing neighbouring flags
    // would race.
    std::vector<char> keep(sheets.size(), 0);
    parallel_chunks(sheets.size(), [&](std::size_t, std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) keep[i] = name_matches(*sheets[i], pred);
    });
    // Gathered in one pass in index order, so results keep Finder order.
    std::vector<SheetRef> out;
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (keep[i]) out.push_back(sheets[i]);
    return out;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<SheetRef> FinderRecord::sheets() const {
    ReadGuard g(lock);
    return sheets_;
}
std::size_t FinderRecord::count() const {
    ReadGuard g(lock);
    return sheets_.size();
}

SheetRef FinderRecord::at(int32_t index) const {
    ReadGuard g(lock);
    return sheet_at(sheets_, index);
}

SheetRef FinderRecord::find_by_name(std::string_view name) const {
    ReadGuard g(lock);
    // The Finder's read lock is held for the whole scan.
    return first_sheet(sheets_, [&](const std::string& n) { return n == name; });
}

SheetRef FinderRecord::find_by_pattern(const Pattern& pattern) const {
    ReadGuard g(lock);
    return first_sheet(sheets_, [&](const std::string& n) { return pattern.search(n); });
}

std::vector<SheetRef> FinderRecord::with_names(const std::vector<std::string>& names) const {
    ReadGuard g(lock);
    return sheets_where(sheets_, [&](const std::string& n) { return listed(names, n); });
}

std::vector<SheetRef> FinderRecord::without_names(const std::vector<std::string>& names) const {
    ReadGuard g(lock);
    // An empty names list yields every sheet.
    return sheets_where(sheets_, [&](const std::string& n) { return !listed(names, n); });
}

}  // namespace vellox
